#pragma once
// A position as the program serves it: where, and when in UTC, as text that
// goes into the document unescaped.

#include <cstddef>
#include <string>

namespace tarnwick {

struct Position {
  std::string latitude;   // decimal degrees, negative south: "-33.8688500"
  std::string longitude;  // decimal degrees, negative west
  std::string date;       // "YYYY-MM-DD", UTC: see date_text
  std::string time;       // "HH:MM:SS", with a fraction where the source gives one
  bool operator==(const Position&) const = default;
};

// A Position's date, "YYYY-MM-DD", of a real calendar date whose year lies
// within 0 to 9999, as every source checks its dates to be.
inline std::string date_text(int year, unsigned month, unsigned day) {
  std::string text = "YYYY-MM-DD";
  auto put = [&text](std::size_t at, std::size_t width, unsigned value) {
    for (std::size_t end = at + width; end > at; value /= 10)
      text[--end] = static_cast<char>('0' + value % 10);
  };
  put(0, 4, static_cast<unsigned>(year));
  put(5, 2, month);
  put(8, 2, day);
  return text;
}

}  // namespace tarnwick
