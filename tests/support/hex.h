#pragma once
// Bytes written as hex pairs, spaces between them allowed: "b5 62 06 00".

#include <string>
#include <string_view>

namespace tarnwick::testing {

inline std::string from_hex(std::string_view text) {
  const auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string bytes;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == ' ') continue;
    bytes += static_cast<char>(value(text[i]) * 16 + value(text[i + 1]));
    ++i;
  }
  return bytes;
}

}  // namespace tarnwick::testing
