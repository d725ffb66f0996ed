/*
 * Turns coordinates, dates and times given as text into checked track points, and writes times and
 * coordinate pairs back as text. Both ways of making a point share one range check; they differ in
 * whether the time comes from the position itself or from a clock reading at arrival. A failed
 * check gives nothing, never a partly filled point. The source's digits stay beside the parsed
 * numbers, so coordinates are written from text and not from a double.
 */
#include "lib/track/track_point.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace tarnwick::track {
namespace {

using namespace std::chrono;

constexpr std::size_t track_decimals = 7;

// Empty text does not count as digits, and plain_decimal relies on that to refuse "5.", ".5" and a
// lone "-".
bool digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<double> number(std::string_view text) {
  if (!plain_decimal(text)) return std::nullopt;
  // strtod on a copy: from_chars for double is not in every library this builds with.
  const std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

// The number in a fixed-width column: field("14:05:09", 3, 2) is 5. Text too short for the column
// gives nothing, so point_of can call this before it has checked any length.
std::optional<int> field(std::string_view text, std::size_t at, std::size_t length) {
  if (text.size() < at + length) return std::nullopt;
  const std::string_view part = text.substr(at, length);
  if (!digits(part)) return std::nullopt;
  int value = 0;
  std::from_chars(part.data(), part.data() + part.size(), value);
  return value;
}

struct Coordinates {
  double lat;
  double lon;
};

std::optional<Coordinates> coordinates(std::string_view latitude, std::string_view longitude,
                                       std::string_view elevation) {
  const auto lat = number(latitude);
  const auto lon = number(longitude);
  // Both limits are inclusive. A number too large for a double comes back from strtod as infinity
  // and fails here too.
  if (!lat || !lon || *lat < -90 || *lat > 90 || *lon < -180 || *lon > 180) return std::nullopt;
  if (!elevation.empty() && !plain_decimal(elevation)) return std::nullopt;
  return Coordinates{*lat, *lon};
}

// A decimal cut after `decimals` digits of its fraction.
std::string_view cut(std::string_view text, std::size_t decimals) {
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos) return text;
  // Digits are dropped, not rounded: "51.123456789" has its point at 2, so 2 + 1 + 7 = 10
  // characters stay, "51.1234567".
  return text.substr(0, std::min(text.size(), point + 1 + decimals));
}

}  // namespace

bool plain_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos) return digits(text);
  return digits(text.substr(0, point)) && digits(text.substr(point + 1));
}

std::optional<TrackPoint> point_of(const Position& position, std::string_view elevation) {
  const auto at = coordinates(position.latitude, position.longitude, elevation);
  if (!at) return std::nullopt;
  const std::string& d = position.date;
  const std::string& t = position.time;
  const auto year = field(d, 0, 4), month = field(d, 5, 2), day = field(d, 8, 2);
  const auto hour = field(t, 0, 2), minute = field(t, 3, 2), second = field(t, 6, 2);
  if (d.size() != 10 || d[4] != '-' || d[7] != '-' || !year || !month || !day) return std::nullopt;
  if (t.size() < 8 || t[2] != ':' || t[5] != ':' || !hour || !minute || !second)
    return std::nullopt;
  // Empty for a time of exactly 8 characters; anything more must be a "." with at least one digit
  // after it.
  const std::string_view fraction = std::string_view(t).substr(8);
  if (!fraction.empty() && (fraction[0] != '.' || !digits(fraction.substr(1)))) return std::nullopt;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                            std::chrono::day(*day)};
  // ok() refuses dates such as 30 February. Second 60 is let through for a leap second: 23:59:60
  // gets the same `seconds` as the next midnight, while `utc` keeps it as written.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const auto whole =
      sys_days(date) + hours(*hour) + minutes(*minute) + std::chrono::seconds(*second);
  TrackPoint point;
  point.latitude = position.latitude;
  point.longitude = position.longitude;
  point.elevation = std::string(elevation);
  point.lat = at->lat;
  point.lon = at->lon;
  point.seconds = static_cast<double>(whole.time_since_epoch().count()) +
                  (fraction.empty() ? 0.0 : std::strtod(std::string(fraction).c_str(), nullptr));
  point.utc = d + "T" + t + "Z";
  return point;
}

std::string utc_text(system_clock::time_point at, bool with_milliseconds) {
  // floor goes to the earlier millisecond and day even before 1970, which keeps the time of day
  // from turning negative: 1 ms before 1970 is 23:59:59.999 of the day before.
  const auto millis = floor<milliseconds>(at);
  const auto day = floor<days>(millis);
  const year_month_day date(day);
  const hh_mm_ss clock(millis - day);
  // Room for any year an int holds: the compiler counts the widest case.
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  std::string utc = text;
  if (with_milliseconds) {
    std::snprintf(text, sizeof text, ".%03d", static_cast<int>(clock.subseconds().count()));
    utc += text;
  }
  return utc + "Z";
}

std::optional<TrackPoint> point_at(std::string_view latitude, std::string_view longitude,
                                   std::string_view elevation, system_clock::time_point arrival) {
  const auto at = coordinates(latitude, longitude, elevation);
  if (!at) return std::nullopt;
  // Text and number come from the same floored value, so they agree to the millisecond: 1500 ms
  // gives 1.5 and "1970-01-01T00:00:01.500Z".
  const auto millis = floor<milliseconds>(arrival);
  const std::string utc = utc_text(millis, true);
  TrackPoint point;
  point.latitude = std::string(latitude);
  point.longitude = std::string(longitude);
  point.elevation = std::string(elevation);
  point.lat = at->lat;
  point.lon = at->lon;
  point.seconds = static_cast<double>(millis.time_since_epoch().count()) / 1000.0;
  point.utc = utc;
  return point;
}

std::string track_coordinates(const TrackPoint& point) {
  std::string out;
  out.append(cut(point.longitude, track_decimals)).append(",");
  out.append(cut(point.latitude, track_decimals));
  return out;
}

}  // namespace tarnwick::track
