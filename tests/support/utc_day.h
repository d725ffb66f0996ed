#pragma once
// Dates as a live receiver sends them: from the clock, in UTC.

#include <chrono>
#include <cstdio>
#include <string>

namespace tarnwick::testing {

struct Day {
  std::string ddmmyy;  // as RMC carries it: "170524"
  std::string iso;     // as the program writes it: "2024-05-17"
};

// Today's date in UTC, or the date `days_from_today` away.
inline Day utc_day(int days_from_today = 0) {
  using namespace std::chrono;
  const year_month_day day(floor<days>(system_clock::now()) + days(days_from_today));
  const int y = static_cast<int>(day.year());
  const unsigned m = static_cast<unsigned>(day.month()), d = static_cast<unsigned>(day.day());
  char ddmmyy[16], iso[16];
  std::snprintf(ddmmyy, sizeof ddmmyy, "%02u%02u%02d", d, m, y % 100);
  std::snprintf(iso, sizeof iso, "%04d-%02u-%02u", y, m, d);
  return {ddmmyy, iso};
}

}  // namespace tarnwick::testing
