#pragma once
// The values of a phone's report, as its app writes them: coordinates in
// decimal degrees, times as Unix seconds or milliseconds or in ISO 8601.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick::report_values {

// A finite decimal number, optionally with an exponent ("5.0E-4", as Java
// writes small doubles), as plain decimal text with the same digits:
// "51.50123" stays as it is, "5.0E-4" becomes "0.00050". Nothing for
// anything else ("", "+1", "1.", "NaN", "0x1p3", " 1").
std::optional<std::string> decimal(std::string_view text);

// The value of decimal()'s text.
double value_of(const std::string& decimal_text);

// A moment, to the nanosecond, over every year a report may carry (a count
// of nanoseconds alone ends in 2262): its second and the fraction after it.
using Moment = std::pair<std::chrono::sys_seconds, std::chrono::nanoseconds>;

// A moment in UTC: its date and time of day as they are written into the
// document, and the moment itself, which orders them.
struct UtcTime {
  std::string date;  // "YYYY-MM-DD"
  std::string time;  // "HH:MM:SS", with the fraction the source sent
  Moment at;
};

// Unix time: seconds, which may carry a fraction, or OsmAnd's whole
// milliseconds, written with a fraction of three digits. They are told apart
// by size: no report of this age is dated before 1973 (10^11 ms), nor after
// 5138 (10^11 s). Nothing for anything else, or past the year 9999.
std::optional<UtcTime> unix_time(std::string_view text);

// An ISO 8601 date and time with its zone, "2025-12-17T17:02:00.000Z" or
// "2025-12-17T18:02:00+01:00", moved to UTC; the fraction is kept as sent.
// A leap second (":60" after the last minute of a month, in UTC) is written
// as the second after it. Nothing without a zone, whose UTC time cannot be
// known, for a second past 59 anywhere else, or, once in UTC, outside the
// years 0000 to 9999.
std::optional<UtcTime> iso_time(std::string_view text);

// Either of the two forms.
std::optional<UtcTime> any_time(std::string_view text);

// The clock's time, to the second: for a report that carries none.
UtcTime from_clock(std::chrono::system_clock::time_point now);

}  // namespace tarnwick::report_values
