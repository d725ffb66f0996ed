/*
 * Checks base64url against fixed input and output pairs, and checks the shape and freshness of the
 * strings make returns, with url_safe as the alphabet test.
 */
#include "lib/phone/token.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::token {
namespace {

// Holds for an empty string too, so the length is checked apart.
bool url_safe(const std::string& text) {
  return text.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

TEST(Base64Url, EncodesWithoutPaddingInTheUrlSafeAlphabet) {
  const struct {
    std::string data, encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      // The two characters that differ from standard Base64 ("+/8=").
      {"\xfb\xff", "-_8"},
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const auto& c : cases) EXPECT_EQ(base64url(c.data), c.encoded) << c.encoded;
}

TEST(Token, Is43UrlSafeCharactersAndNewEachTime) {
  const std::string first = make();
  const std::string second = make();
  // 43 is the unpadded Base64 length of 32 bytes: thirty bytes give 40 characters, the last two
  // give 3.
  EXPECT_EQ(first.size(), 43u);
  EXPECT_TRUE(url_safe(first)) << "not URL-safe";
  EXPECT_TRUE(url_safe(second)) << "not URL-safe";
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace tarnwick::token
