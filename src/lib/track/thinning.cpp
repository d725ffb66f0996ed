#include "lib/track/thinning.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace tarnwick::track {
namespace {

constexpr double earth_radius = 6371008.8;  // metres, the mean radius
constexpr double radians = std::numbers::pi / 180.0;

// Longitude difference across the antimeridian the short way round.
double longitude_step(double from, double to) {
  double step = to - from;
  if (step > 180) step -= 360;
  if (step < -180) step += 360;
  return step;
}

struct Flat {
  double x;
  double y;
};

// `p` in metres from `origin`, east and north.
Flat flat(Vertex origin, Vertex p) {
  const double across = std::cos((origin.lat + p.lat) / 2 * radians);
  return {longitude_step(origin.lon, p.lon) * radians * earth_radius * across,
          (p.lat - origin.lat) * radians * earth_radius};
}

// Metres from `p` to the segment from `a` to `b`.
double off_segment(Vertex a, Vertex b, Vertex p) {
  const Flat end = flat(a, b);
  const Flat at = flat(a, p);
  const double length = end.x * end.x + end.y * end.y;
  double t = length > 0 ? (at.x * end.x + at.y * end.y) / length : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(at.x - t * end.x, at.y - t * end.y);
}

}  // namespace

double ground_distance(Vertex a, Vertex b) {
  const Flat d = flat(a, b);
  return std::hypot(d.x, d.y);
}

std::vector<bool> keep_shape(std::span<const Vertex> line, double tolerance) {
  std::vector<bool> keep(line.size(), false);
  if (line.empty()) return keep;
  keep.front() = keep.back() = true;
  // An explicit stack: a long straight road must not deepen the call stack.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  if (line.size() > 2) spans.emplace_back(0, line.size() - 1);
  while (!spans.empty()) {
    const auto [first, last] = spans.back();
    spans.pop_back();
    double farthest = -1;
    std::size_t at = first;
    for (std::size_t i = first + 1; i < last; ++i) {
      const double off = off_segment(line[first], line[last], line[i]);
      if (off > farthest) {
        farthest = off;
        at = i;
      }
    }
    if (farthest <= tolerance) continue;
    keep[at] = true;
    if (at - first > 1) spans.emplace_back(first, at);
    if (last - at > 1) spans.emplace_back(at, last);
  }
  return keep;
}

}  // namespace tarnwick::track
