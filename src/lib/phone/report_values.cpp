#include "lib/phone/report_values.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

#include "lib/documents/position.h"
#include "lib/text/ascii.h"

namespace tarnwick::report_values {
namespace {

using namespace std::chrono;

using ascii::is_digit;

// The run of digits at the start of `text`, taken off it.
std::string_view take_digits(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && is_digit(text[n])) ++n;
  const std::string_view digits = text.substr(0, n);
  text.remove_prefix(n);
  return digits;
}

bool take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// An exponent as long as this moves the point further than any coordinate,
// or even a number of any use, needs.
constexpr int max_exponent = 40;

// "123" and "45" with the point moved by `exponent`: "12.345" for 2.
std::string place_point(std::string_view whole, std::string_view fraction, int exponent) {
  std::string digits(whole);
  digits.append(fraction);
  const long point = static_cast<long>(whole.size()) + exponent;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
          digits.substr(static_cast<std::size_t>(point));
  }
  // The zeros the move left in front of the whole part go; one stays.
  const std::size_t first = out.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  if (out[first] == '.') return out.substr(first - 1);
  return out.substr(first);
}

std::string two(unsigned value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02u", value % 100);
  return text;
}

// The date and time of day of `seconds`, with `fraction` after the seconds.
UtcTime written(sys_seconds seconds, std::string_view fraction, nanoseconds extra) {
  const sys_days day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss clock(seconds - day);
  UtcTime out;
  out.date = date_text(static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()));
  out.time = two(static_cast<unsigned>(clock.hours().count())) + ":" +
             two(static_cast<unsigned>(clock.minutes().count())) + ":" +
             two(static_cast<unsigned>(clock.seconds().count()));
  if (!fraction.empty()) out.time.append(".").append(fraction);
  out.at = {seconds, extra};
  return out;
}

// Nanoseconds of a fraction's digits, to the ninth.
nanoseconds fraction_value(std::string_view digits) {
  std::int64_t value = 0;
  for (std::size_t i = 0; i < 9; ++i)
    value = value * 10 + (i < digits.size() ? digits[i] - '0' : 0);
  return nanoseconds(value);
}

template <class Number>
std::optional<Number> number(std::string_view digits) {
  Number value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The first second of the year 10000: later times are no report's.
constexpr std::int64_t end_of_time = 253'402'300'800;

// Within the years a date's four digits write: 0000 to 9999.
bool writable(sys_seconds at) {
  return at >= sys_days(year(0) / January / 1) && at.time_since_epoch().count() < end_of_time;
}

// OsmAnd writes its "timestamp" in milliseconds, every other app in seconds.
// No report of this age is dated before 1973 in milliseconds (10^11) nor
// after 5138 in seconds: from 10^11 on, a count is OsmAnd's.
constexpr std::int64_t osmand_milliseconds_from = 100'000'000'000;

// OsmAnd's time, whole milliseconds, its fraction written to the third digit.
std::optional<UtcTime> osmand_time(std::int64_t count) {
  if (count >= end_of_time * 1000) return std::nullopt;
  const std::int64_t ms = count % 1000;
  char digits[4];
  std::snprintf(digits, sizeof digits, "%03d", static_cast<int>(ms));
  return written(sys_seconds(seconds(count / 1000)), digits, milliseconds(ms));
}

// A second of 60 is a leap second, which UTC inserts only after the last
// minute of a month: `minute` (in UTC) must be that minute.
bool leap_second_may_follow(sys_seconds minute) {
  const sys_seconds next = minute + minutes(1);
  const sys_days next_day = floor<days>(next);
  return next == next_day && year_month_day(next_day).day() == day(1);
}

}  // namespace

std::optional<std::string> decimal(std::string_view text) {
  const std::string_view sent = text;
  const bool negative = take(text, '-');
  const std::string_view whole = take_digits(text);
  std::string_view fraction;
  if (take(text, '.')) {
    fraction = take_digits(text);
    if (fraction.empty()) return std::nullopt;
  }
  if (whole.empty()) return std::nullopt;
  if (text.empty()) return std::string(sent);
  if (!take(text, 'e') && !take(text, 'E')) return std::nullopt;
  const bool below = take(text, '-');
  if (!below) take(text, '+');
  const std::string_view power = take_digits(text);
  if (power.empty() || !text.empty() || power.size() > 3) return std::nullopt;
  const int exponent = *number<int>(power);
  if (exponent > max_exponent) return std::nullopt;
  std::string plain = place_point(whole, fraction, below ? -exponent : exponent);
  return negative ? "-" + plain : plain;
}

double value_of(const std::string& decimal_text) {
  double value = 0;
  std::from_chars(decimal_text.data(), decimal_text.data() + decimal_text.size(), value);
  return value;
}

std::optional<UtcTime> unix_time(std::string_view text) {
  std::string_view rest = text;
  const std::string_view whole = take_digits(rest);
  std::string_view fraction;
  if (take(rest, '.')) {
    fraction = take_digits(rest);
    if (fraction.empty()) return std::nullopt;
  }
  if (whole.empty() || !rest.empty() || whole.size() > 16) return std::nullopt;
  const std::int64_t count = *number<std::int64_t>(whole);
  if (count >= osmand_milliseconds_from) {
    if (!fraction.empty()) return std::nullopt;
    return osmand_time(count);
  }
  return written(sys_seconds(seconds(count)), fraction, fraction_value(fraction));
}

std::optional<UtcTime> iso_time(std::string_view text) {
  // The fixed-width fields, then what follows the seconds.
  auto field = [&](std::size_t width) -> std::optional<unsigned> {
    if (text.size() < width) return std::nullopt;
    const std::string_view digits = text.substr(0, width);
    for (char c : digits)
      if (!is_digit(c)) return std::nullopt;
    text.remove_prefix(width);
    return *number<unsigned>(digits);
  };
  const auto y = field(4);
  if (!y || !take(text, '-')) return std::nullopt;
  const auto mo = field(2);
  if (!mo || !take(text, '-')) return std::nullopt;
  const auto d = field(2);
  if (!d || !(take(text, 'T') || take(text, 't') || take(text, ' '))) return std::nullopt;
  const auto h = field(2);
  if (!h || !take(text, ':')) return std::nullopt;
  const auto mi = field(2);
  if (!mi || !take(text, ':')) return std::nullopt;
  const auto s = field(2);
  if (!s) return std::nullopt;
  std::string_view fraction;
  if (take(text, '.') || take(text, ',')) {
    fraction = take_digits(text);
    if (fraction.empty()) return std::nullopt;
  }
  const year_month_day date{year(static_cast<int>(*y)), month(*mo), day(*d)};
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  // The zone: "Z", or an offset of hours and minutes east of UTC.
  minutes offset{0};
  if (!(take(text, 'Z') || take(text, 'z'))) {
    const bool east = take(text, '+');
    if (!east && !take(text, '-')) return std::nullopt;
    const auto oh = field(2);
    if (!oh) return std::nullopt;
    take(text, ':');
    const auto om = text.empty() ? std::optional<unsigned>(0) : field(2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = (east ? 1 : -1) * (hours(*oh) + minutes(*om));
  }
  if (!text.empty()) return std::nullopt;
  const sys_seconds minute = sys_days(date) + hours(*h) + minutes(*mi) - offset;
  if (*s == 60 && !leap_second_may_follow(minute)) return std::nullopt;
  // A leap second is written as the first second after it, as Unix time counts it.
  const sys_seconds at = minute + seconds(*s);
  if (!writable(at)) return std::nullopt;  // an offset moved it out of them
  return written(at, fraction, fraction_value(fraction));
}

std::optional<UtcTime> any_time(std::string_view text) {
  if (auto unix = unix_time(text)) return unix;
  return iso_time(text);
}

UtcTime from_clock(std::chrono::system_clock::time_point now) {
  return written(floor<seconds>(now), {}, nanoseconds(0));
}

}  // namespace tarnwick::report_values
