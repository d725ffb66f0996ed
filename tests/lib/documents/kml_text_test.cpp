/*
 * Checks what is taken from a phone's document and when the document is refused. One table pairs
 * whole bodies with the description expected from them, and a second puts byte sequences straight
 * to the UTF-8 check. Descriptions are compared byte for byte, so entities, white space and inner
 * markup must come through unaltered.
 */
#include "lib/documents/kml_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnwick::kml_text {
namespace {

TEST(PhoneDocument, DescriptionIsTakenVerbatimFromStrictUtf8) {
  const struct {
    const char* what;
    std::string body;
    // An empty string and nothing are different results: an empty element is accepted with "",
    // while a body without the element is refused.
    std::optional<std::string> description;  // nothing: refused
  } cases[] = {
      {"a plain document", "<kml><description>at noon</description></kml>", "at noon"},
      {"ends at the first end tag", "<description>a</description>b</description>", "a"},
      {"ends at a further start tag", "x<description>a<description>b</description>", "a"},
      {"runs to the end of the body", "<kml><description>since 12:00", "since 12:00"},
      {"an entity reference kept", "<description>Tom &amp; Jerry</description>", "Tom &amp; Jerry"},
      {"white space kept", "<description>\n  at noon \t</description>", "\n  at noon \t"},
      {"markup inside kept", "<description><b>bold</b></description>", "<b>bold</b>"},
      {"multi-byte UTF-8", "<description>Zürich, 12 h — 🚲</description>", "Zürich, 12 h — 🚲"},
      {"empty", "<description></description>", ""},
      {"invalid UTF-8", "<description>caf\xe9</description>", std::nullopt},
      {"invalid UTF-8 outside the description", "\xff<description>a</description>", std::nullopt},
      {"no description", "<kml><name>Phone</name></kml>", std::nullopt},
      {"other case is another element", "<Description>a</Description>", std::nullopt},
      {"empty body", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const Verdict verdict = accept_phone_document(c.body);
    EXPECT_EQ(verdict.description, c.description) << c.what;
    // A verdict has a refusal text exactly when it has no description, so callers can test either
    // one.
    EXPECT_EQ(verdict.refusal.empty(), c.description.has_value()) << c.what;
  }
}

// The refused rows sit close to the limits. The bytes c0 af would decode to 2f, which fits in one
// byte; ed a0 80 would give U+D800, the first surrogate; and f4 90 80 80 would give U+110000, one
// past the last code point.
TEST(PhoneDocument, Utf8IsCheckedStrictly) {
  const struct {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"plain ASCII", true},
      {"\xc3\xa9", true},               // é
      {"\xe2\x82\xac", true},           // €
      {"\xf0\x9f\x9a\xb2", true},       // U+1F6B2
      {"\xf4\x8f\xbf\xbf", true},       // U+10FFFF, the last
      {"\xc0\xaf", false},              // overlong "/"
      {"\xe0\x80\xaf", false},          // overlong "/"
      {"\xf0\x80\x80\xaf", false},      // overlong "/"
      {"\xed\xa0\x80", false},          // a surrogate
      {"\xf4\x90\x80\x80", false},      // past U+10FFFF
      {"\x80", false},                  // a stray continuation byte
      {"\xe2\x82", false},              // truncated at the end
      {"\xe2\x28\xa1", false},          // a bad continuation byte
      {"\xe2\x82\x28", false},          // a good second byte, a bad third
      {"\xf0\x9f\x9a\x28", false},      // good second and third, a bad fourth
      {"\xf8\x88\x80\x80\x80", false},  // five-byte form
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.bytes;
}

}  // namespace
}  // namespace tarnwick::kml_text
