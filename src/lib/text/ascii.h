#pragma once
// ASCII's digits and letter case as the protocols define them (HTTP's
// fields and schemes, media types, NMEA's and the reports' numbers), never
// as the C locale may.

#include <string_view>

namespace tarnwick::ascii {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Equal but for the case of ASCII letters: "Application/JSON" is
// "application/json".
bool iequals(std::string_view a, std::string_view b);

}  // namespace tarnwick::ascii
