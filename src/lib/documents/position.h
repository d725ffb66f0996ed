#pragma once
// A position as the program serves it: where, and when in UTC, as text that
// goes into the document unescaped.

#include <string>

namespace tarnwick {

struct Position {
  std::string latitude;   // decimal degrees, negative south: "-33.8688500"
  std::string longitude;  // decimal degrees, negative west
  std::string date;       // "YYYY-MM-DD", UTC
  std::string time;       // "HH:MM:SS", with a fraction where the source gives one
  bool operator==(const Position&) const = default;
};

}  // namespace tarnwick
