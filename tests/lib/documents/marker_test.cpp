#include "lib/documents/marker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "lib/documents/png.h"

namespace tarnwick::marker {
namespace {

struct Pixel {
  int red, green, blue, alpha;
  bool operator==(const Pixel&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Pixel& p) {
  return out << "(" << p.red << ", " << p.green << ", " << p.blue << ", " << p.alpha << ")";
}

Pixel pixel_at(const std::string& rows, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = y * (1 + 4 * size) + 1 + 4 * x;
  const auto byte = [&](std::size_t i) {
    return static_cast<int>(static_cast<unsigned char>(rows[i]));
  };
  return {byte(at), byte(at + 1), byte(at + 2), byte(at + 3)};
}

TEST(Marker, IsA32PixelImageOfUnfilteredRgbaRows) {
  const std::string image = rows();
  ASSERT_EQ(image.size(), size * (1 + 4 * size));
  for (std::uint32_t y = 0; y < size; ++y)
    EXPECT_EQ(image[y * (1 + 4 * size)], '\0') << "row " << y;
}

// Every pixel, by its centre's distance from the image's centre: the solid
// parts in their colours, the gaps and the ground transparent, and between
// them an edge that is the part's colour, partly transparent.
TEST(Marker, IsABullsEyeOfSolidRingsWithSoftEdgesOnATransparentGround) {
  const Pixel red{255, 0, 0, 255}, green{0, 170, 0, 255}, blue{0, 0, 255, 255};
  const struct Band {
    double from, to;  // distances from the centre, in pixels
    Pixel solid;      // alpha 0: transparent, whatever the colour
    Pixel edge;       // alpha 0: not an edge
  } bands[] = {
      {0.0, 2.5, red, {}},     // the centre disc
      {2.6, 3.4, {}, red},     // its edge
      {3.5, 6.0, {}, {}},      // a gap
      {6.1, 6.9, {}, green},   // the middle ring's inner edge
      {7.0, 9.0, green, {}},   // the middle ring
      {9.1, 9.9, {}, green},   // its outer edge
      {10.0, 12.5, {}, {}},    // a gap
      {12.6, 13.4, {}, blue},  // the outer ring's inner edge
      {13.5, 15.0, blue, {}},  // the outer ring
      {15.1, 15.9, {}, blue},  // its outer edge, out to the borders
      {16.0, 32.0, {}, {}},    // the ground, in the corners
  };
  const std::string image = rows();
  std::size_t seen[std::size(bands)] = {};
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      const double r = std::hypot(x + 0.5 - size / 2.0, y + 0.5 - size / 2.0);
      const Pixel got = pixel_at(image, x, y);
      for (std::size_t i = 0; i < std::size(bands); ++i) {
        const Band& band = bands[i];
        if (r < band.from || r > band.to) continue;
        ++seen[i];
        SCOPED_TRACE(::testing::Message() << "pixel " << x << "," << y << " at " << r);
        if (band.edge.alpha) {
          EXPECT_EQ((Pixel{got.red, got.green, got.blue, 255}), band.edge);
          EXPECT_GT(got.alpha, 0);
          EXPECT_LT(got.alpha, 255);
        } else if (band.solid.alpha) {
          EXPECT_EQ(got, band.solid);
        } else {
          EXPECT_EQ(got.alpha, 0);
        }
      }
    }
  }
  for (std::size_t i = 0; i < std::size(bands); ++i)
    EXPECT_GT(seen[i], 0u) << "no pixel from " << bands[i].from << " to " << bands[i].to;
  // The outer ring's soft edge reaches each border, at its middle.
  for (const auto& [x, y] : {std::pair{15u, 0u}, {0u, 16u}, {16u, 31u}, {31u, 15u}})
    EXPECT_GT(pixel_at(image, x, y).alpha, 0) << "border pixel " << x << "," << y;
}

TEST(Marker, ItsPngIsItsRowsEncoded) { EXPECT_EQ(png(), png::encode_rgba(size, size, rows())); }

}  // namespace
}  // namespace tarnwick::marker
