#pragma once
// How the track keeps its shape with fewer points: distances on the ground and
// the Douglas-Peucker line simplification.

#include <cstddef>
#include <span>
#include <vector>

namespace tarnwick::track {

struct Vertex {
  double lat;
  double lon;
};

// Metres between two points, on a local flat projection: exact enough for the
// few metres of a step and the tolerances of the thinning.
double ground_distance(Vertex a, Vertex b);

// Which vertices of one line keep its shape to within `tolerance` metres: the
// Douglas-Peucker simplification. Both ends are always kept.
std::vector<bool> keep_shape(std::span<const Vertex> line, double tolerance);

}  // namespace tarnwick::track
