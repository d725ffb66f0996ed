#pragma once
// What the program reads from a phone's KML document: plain C++ on bytes, so
// that the fuzzer reaches it without the GUI toolkit.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::kml_text {

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing past U+10FFFF,
// no truncated sequence at the end.
inline bool valid_utf8(std::string_view text) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = at(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
      if (lead == 0xED) high = 0x9F;  // surrogates U+D800..U+DFFF
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong below U+10000
      if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
      return false;  // a stray continuation byte, C0, C1 or F5..FF
    }
    if (text.size() - i < length) return false;
    if (at(i + 1) < low || at(i + 1) > high) return false;
    for (std::size_t k = 2; k < length; ++k)
      if (!continuation(at(i + k))) return false;
    i += length;
  }
  return true;
}

// The text after the first "<description>", up to whichever comes first of
// "</description>" and a further "<description>", or to the end. Verbatim:
// entities stay unresolved and white space stays. Nothing without "<description>".
inline std::optional<std::string_view> description(std::string_view text) {
  constexpr std::string_view open = "<description>";
  constexpr std::string_view close = "</description>";
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(start + open.size());
  const std::size_t end = std::min(rest.find(close), rest.find(open));
  return rest.substr(0, end);
}

// What a phone's POST shows: the description, or, for a body the program
// cannot show (not UTF-8, or without a description), why not.
struct Verdict {
  std::optional<std::string> description;
  std::string_view refusal;  // static text; empty when there is a description
};

// The verdict on a posted body. The caller has installed the body already:
// whatever it holds, it stays the served document.
inline Verdict accept_phone_document(std::string_view body) {
  if (!valid_utf8(body)) return {std::nullopt, "the phone's document is not valid UTF-8"};
  const auto text = description(body);
  if (!text) return {std::nullopt, "the phone's document has no <description>"};
  return {std::string(*text), {}};
}

}  // namespace tarnwick::kml_text
