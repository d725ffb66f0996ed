#include "lib/phone/qr_matrix.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::qr {
namespace {

// The finder pattern whose top-left module is (x, y): a dark ring 7 modules
// wide, a light ring, a dark 3 x 3 core.
bool finder_at(const Matrix& code, int x, int y) {
  for (int dy = 0; dy < 7; ++dy)
    for (int dx = 0; dx < 7; ++dx) {
      const int ring = std::max(std::abs(dx - 3), std::abs(dy - 3));
      if (code.at(x + dx, y + dy) != (ring != 2)) return false;
    }
  return true;
}

TEST(QrMatrix, TheSmallestVersionForTheLinkWithItsThreeFinderPatterns) {
  const struct {
    std::string text;
    int size;
  } cases[] = {
      {"A", 21},                                                                     // version 1
      {"http://192.168.1.20:8888/q0Lr1Yv3-kXo_9dQ2aZpPbFh7nWcTmE4sJgUuViKyAt", 37},  // version 5
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Matrix code = encode(c.text);
    ASSERT_EQ(code.size, c.size);
    ASSERT_EQ(code.dark.size(), static_cast<std::size_t>(c.size * c.size));
    EXPECT_TRUE(finder_at(code, 0, 0));
    EXPECT_TRUE(finder_at(code, c.size - 7, 0));
    EXPECT_TRUE(finder_at(code, 0, c.size - 7));
    EXPECT_FALSE(finder_at(code, c.size - 7, c.size - 7));
  }
}

}  // namespace
}  // namespace tarnwick::qr
