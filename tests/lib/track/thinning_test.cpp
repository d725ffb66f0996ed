/*
 * Checks shape_ranks, which gives each vertex of a line the tolerance up to which it survives
 * thinning, first on small lines worked out by hand and then against a recursive Douglas-Peucker
 * on a random walk. The lines are drawn in metres through at, so expected ranks read as metres.
 */
#include "lib/track/thinning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace tarnwick::track {
namespace {

// Metres to degrees near 51.5 N, for lines drawn in metres.
Vertex at(double north, double east) {
  return {51.5 + north / 111195.0, -0.1 + east / (111195.0 * std::cos(51.5 * M_PI / 180))};
}

// The first pair is a 3-4-5 triangle. The last pair lies 0.0002 degrees apart on the equator,
// about 22.2 m, though plain subtraction of the longitudes gives nearly 360 degrees.
TEST(Thinning, GroundDistanceInMetres) {
  EXPECT_NEAR(ground_distance(at(0, 0), at(3, 4)), 5.0, 0.01);
  EXPECT_NEAR(ground_distance(at(0, 0), at(1000, 0)), 1000.0, 0.5);
  // Across the antimeridian the short way round.
  EXPECT_NEAR(ground_distance({0, 179.9999}, {0, -179.9999}), 22.2, 0.1);
}

TEST(Thinning, EachVertexRankedByTheShapeItCarries) {
  // The ends outrank every finite tolerance, so no thinning removes them.
  constexpr double always = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<Vertex> line;
    std::vector<double> ranks;
  };
  // In the third line the vertex at (8, -2.5) is about 4.7 m off the chord from the start to (10,
  // 3), but that chord exists only once (10, 3) is kept, at 3 m, so its rank is held to 3.
  const Case cases[] = {
      {"a straight road: nothing between the ends",
       {at(0, 0), at(10, 0), at(20, 0)},
       {always, 0, always}},
      {"a bend: its corner", {at(0, 0), at(10, 7), at(20, 0)}, {always, 7, always}},
      {"a vertex kept only after the bend it lies in ranks no higher than that bend",
       {at(0, 0), at(8, -2.5), at(10, 3), at(20, 0)},
       {always, 3, 3, always}},
      {"one point", {at(0, 0)}, {always}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> ranks = shape_ranks(c.line);
    ASSERT_EQ(ranks.size(), c.ranks.size());
    for (std::size_t i = 0; i < ranks.size(); ++i) {
      if (std::isinf(c.ranks[i])) {
        EXPECT_TRUE(std::isinf(ranks[i])) << i;
      } else {
        EXPECT_NEAR(ranks[i], c.ranks[i], 0.05) << i;
      }
    }
  }
}

// Douglas-Peucker, recursive and plain, as the reference.
void reference(const std::vector<Vertex>& line, std::size_t first, std::size_t last,
               double tolerance, std::vector<bool>& keep) {
  if (last - first < 2) return;
  double farthest = -1;
  std::size_t at = first;
  for (std::size_t i = first + 1; i < last; ++i) {
    // With three vertices the middle one's rank is simply its distance from the chord, so the
    // reference shares the distance measure and tests the ranking alone.
    const double off = shape_ranks(std::vector{line[first], line[i], line[last]})[1];
    if (off > farthest) {
      farthest = off;
      at = i;
    }
  }
  // Equal to the tolerance means dropped, matching the strict comparison of ranks in the test
  // below.
  if (farthest <= tolerance) return;
  keep[at] = true;
  reference(line, first, at, tolerance, keep);
  reference(line, at, last, tolerance, keep);
}

TEST(Thinning, RankedAboveAToleranceIsWhatDouglasPeuckerKeepsAtIt) {
  std::mt19937 random(32);
  std::normal_distribution<double> step(0, 6);
  std::vector<Vertex> line;
  double north = 0, east = 0;
  for (int i = 0; i < 400; ++i) {
    north += 5 + step(random);
    east += step(random);
    line.push_back(at(north, east));
  }
  const std::vector<double> ranks = shape_ranks(line);
  // From half a metre, where the ranks begin to tell tolerances apart.
  for (const double tolerance : {0.5, 2.0, 5.0, 20.0, 100.0}) {
    SCOPED_TRACE(tolerance);
    std::vector<bool> keep(line.size(), false);
    // The reference marks only vertices between the ends, so the ends are set here.
    keep.front() = keep.back() = true;
    reference(line, 0, line.size() - 1, tolerance, keep);
    for (std::size_t i = 0; i < line.size(); ++i) EXPECT_EQ(ranks[i] > tolerance, keep[i]) << i;
  }
}

}  // namespace
}  // namespace tarnwick::track
