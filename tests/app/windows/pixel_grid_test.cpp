/*
 * Checks the step for a screen ratio, then rounding down and up to its multiples.
 */
#include "app/windows/pixel_grid.h"

#include <gtest/gtest.h>

namespace tarnwick::pixel_grid {
namespace {

TEST(PixelGrid, StepsAreTheFewestLogicalPixelsOfWholeDevicePixels) {
  // At 1.25, 4 logical pixels make 5 device pixels; a ratio of 0 or below gives 1.
  const struct {
    double ratio;
    int step;
  } cases[] = {{1, 1},    {2, 1},           {3, 1},    {1.25, 4}, {1.5, 2},
               {1.75, 4}, {150.0 / 120, 4}, {1.1, 10}, {0, 1},    {-1, 1}};
  for (const auto& c : cases) EXPECT_EQ(step(c.ratio), c.step) << c.ratio;
}

TEST(PixelGrid, RoundsToTheStep) {
  EXPECT_EQ(floor(297, 1.25), 296);
  EXPECT_EQ(ceil(297, 1.25), 300);
  // 296 is already 74 steps of 4, so it stays.
  EXPECT_EQ(ceil(296, 1.25), 296);
  EXPECT_EQ(floor(301, 1.5), 300);
  EXPECT_EQ(ceil(301, 1.5), 302);
  EXPECT_EQ(ceil(301, 2), 301);
  EXPECT_EQ(floor(0, 1.25), 0);
}

}  // namespace
}  // namespace tarnwick::pixel_grid
