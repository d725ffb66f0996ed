#include "lib/track/thinning.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace tarnwick::track {
namespace {

constexpr double earth_radius = 6371008.8;  // metres, the mean radius
constexpr double radians = std::numbers::pi / 180.0;
constexpr double rank_floor = 0.5;  // metres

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

}  // namespace

double ground_distance(Vertex a, Vertex b) {
  const Flat d = flat(a, b);
  return std::hypot(d.x, d.y);
}

std::vector<double> shape_ranks(std::span<const Vertex> line) {
  constexpr double always = std::numeric_limits<double>::infinity();
  std::vector<double> rank(line.size(), 0.0);
  if (line.empty()) return rank;
  rank.front() = rank.back() = always;
  // Flat metres once for the whole line (a sinusoidal projection, the
  // longitude unwrapped across the antimeridian): each distance below is
  // then a few multiplications.
  std::vector<Flat> at(line.size());
  double unwrapped = line.front().lon;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (i > 0) unwrapped += longitude_step(line[i - 1].lon, line[i].lon);
    at[i] = {unwrapped * radians * earth_radius * std::cos(line[i].lat * radians),
             line[i].lat * radians * earth_radius};
  }
  // Spans to split, each with the rank of the split that made it: a vertex
  // inside is kept only where that split was, so its rank is at most that.
  // An explicit stack: a long straight road must not deepen the call stack.
  struct Span {
    std::size_t first, last;
    double bound;
  };
  std::vector<Span> spans;
  if (line.size() > 2) spans.push_back({0, line.size() - 1, always});
  while (!spans.empty()) {
    const Span span = spans.back();
    spans.pop_back();
    const Flat a = at[span.first];
    const double dx = at[span.last].x - a.x, dy = at[span.last].y - a.y;
    const double length = dx * dx + dy * dy;
    double farthest = -1;  // squared
    std::size_t split = span.first;
    for (std::size_t i = span.first + 1; i < span.last; ++i) {
      const double px = at[i].x - a.x, py = at[i].y - a.y;
      double t = length > 0 ? (px * dx + py * dy) / length : 0;
      t = std::clamp(t, 0.0, 1.0);
      const double ox = px - t * dx, oy = py - t * dy;
      const double off = ox * ox + oy * oy;
      if (off > farthest) {
        farthest = off;
        split = i;
      }
    }
    const double distance = std::sqrt(farthest);
    const double bound = std::min(distance, span.bound);
    rank[split] = bound;
    // Below the floor the shape is the receiver's noise: the rest of the span
    // stays ranked 0, and a nearly straight road, whose farthest vertex may
    // lie at either end of each span, costs no more than a bend.
    if (distance < rank_floor) continue;
    if (split - span.first > 1) spans.push_back({span.first, split, bound});
    if (span.last - split > 1) spans.push_back({split, span.last, bound});
  }
  return rank;
}

}  // namespace tarnwick::track
