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

// For each vertex of one line, in metres, the tolerance below which the
// Douglas-Peucker simplification keeps it; both ends are kept at any (their
// rank is infinite). The vertices ranked above a tolerance are exactly those
// that Douglas-Peucker keeps at it, so one pass serves every tolerance: the
// thinning picks the tolerance that leaves as many vertices as it has room for.
// Tolerances under half a metre are not told apart: there the vertices that
// Douglas-Peucker would keep may rank 0.
std::vector<double> shape_ranks(std::span<const Vertex> line);

}  // namespace tarnwick::track
