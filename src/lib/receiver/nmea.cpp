#include "lib/receiver/nmea.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "lib/documents/position.h"
#include "lib/text/ascii.h"

namespace tarnwick::nmea {
namespace {

using ascii::is_digit;
bool is_upper_or_digit(char c) { return (c >= 'A' && c <= 'Z') || is_digit(c); }
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// Printable ASCII without the characters that NMEA reserves for framing and
// that no field may carry ("^" stays: it introduces a hex escape in text).
bool is_field_char(char c) {
  return c >= 0x20 && c <= 0x7e && c != '$' && c != '*' && c != '!' && c != '\\' && c != '~';
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two or more digits as a number; the caller has checked they are digits.
int number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

std::string zero_padded(std::uint64_t value, std::size_t width) {
  std::string text = std::to_string(value);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

// More minute decimals than any receiver sends; the bound keeps the
// arithmetic below within 64 bits.
constexpr std::size_t max_minute_decimals = 12;

// "DDmm.mmmm" (degree_digits D's) to decimal degrees, exactly: with k minute
// decimals, degrees = D + M / (60 * 10^k), where M is the minutes scaled by
// 10^k; written with k + 2 decimals that is D and round(M * 5 / 3), which is
// always below 10^(k+2), so nothing carries into the degrees.
std::optional<std::string> degrees(std::string_view value, std::size_t degree_digits,
                                   int max_degrees, bool negative) {
  const std::size_t whole = degree_digits + 2;
  if (value.size() < whole || !all_digits(value.substr(0, whole))) return std::nullopt;
  std::string_view fraction;
  if (value.size() > whole) {
    if (value[whole] != '.') return std::nullopt;
    fraction = value.substr(whole + 1);
    if (!all_digits(fraction) || fraction.size() > max_minute_decimals) return std::nullopt;
  }
  const int whole_degrees = number(value.substr(0, degree_digits));
  const int whole_minutes = number(value.substr(degree_digits, 2));
  if (whole_minutes >= 60) return std::nullopt;

  std::uint64_t scaled_minutes = static_cast<std::uint64_t>(whole_minutes);
  for (char c : fraction) scaled_minutes = scaled_minutes * 10 + static_cast<unsigned>(c - '0');
  if (whole_degrees > max_degrees || (whole_degrees == max_degrees && scaled_minutes != 0)) {
    return std::nullopt;
  }
  // Rounded to nearest: x / 3 rounds up exactly when x leaves a remainder of 2.
  const std::uint64_t decimals = (scaled_minutes * 5 + 1) / 3;

  std::string text;
  if (negative && (whole_degrees != 0 || decimals != 0)) text += '-';
  text += std::to_string(whole_degrees);
  text += '.';
  text += zero_padded(decimals, fraction.size() + 2);
  return text;
}

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::optional<std::string> calendar_date(int year, int month, int day) {
  static constexpr int days_in_month[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  const int last_day = days_in_month[month - 1] + (month == 2 && leap_year(year) ? 1 : 0);
  if (day > last_day) return std::nullopt;
  return date_text(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

// "YYYY-MM-DD" as a day count; the caller has the text from calendar_date.
std::chrono::sys_days day_of(std::string_view text) {
  return std::chrono::year_month_day(
      std::chrono::year(number(text.substr(0, 4))),
      std::chrono::month(static_cast<unsigned>(number(text.substr(5, 2)))),
      std::chrono::day(static_cast<unsigned>(number(text.substr(8, 2)))));
}

// ZDA carries day, month and four-digit year in fields of their own.
std::optional<std::string> zda_date(std::string_view day, std::string_view month,
                                    std::string_view year) {
  if (day.size() != 2 || month.size() != 2 || year.size() != 4) return std::nullopt;
  if (!all_digits(day) || !all_digits(month) || !all_digits(year)) return std::nullopt;
  return calendar_date(number(year), number(month), number(day));
}

// Splits off "*hh" and checks it; the body is what lies between "$" and "*".
std::optional<std::string_view> checked_body(std::string_view line) {
  if (line.empty() || line.front() != '$') return std::nullopt;
  const std::size_t star = line.find('*');
  if (star == std::string_view::npos) return line.substr(1);
  if (star + 3 != line.size()) return std::nullopt;
  const int high = hex_value(line[star + 1]);
  const int low = hex_value(line[star + 2]);
  if (high < 0 || low < 0) return std::nullopt;
  const std::string_view body = line.substr(1, star - 1);
  unsigned char sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  if (sum != high * 16 + low) return std::nullopt;
  return body;
}

// "GPRMC" -> talker "GP", type "RMC"; "PUBX" -> talker "P", type "UBX".
bool split_address(std::string_view address, Sentence& sentence) {
  if (address.size() < 2 || address.size() > 8) return false;
  if (!std::all_of(address.begin(), address.end(), is_upper_or_digit)) return false;
  if (address.front() == 'P') {
    sentence.talker = "P";
    sentence.type = address.substr(1);
    return true;
  }
  if (address.size() != 5 || is_digit(address[0]) || is_digit(address[1])) return false;
  sentence.talker = address.substr(0, 2);
  sentence.type = address.substr(2);
  return true;
}

std::vector<std::string> split_fields(std::string_view text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    fields.emplace_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) return fields;
    start = comma + 1;
  }
}

// Fields are read by position; a missing one reads as empty.
std::string_view field(const Sentence& sentence, std::size_t index) {
  return index < sentence.fields.size() ? std::string_view(sentence.fields[index])
                                        : std::string_view();
}

void read_values(Sentence& s) {
  const auto position = [&s](std::size_t lat, std::size_t lon) {
    s.latitude = latitude(field(s, lat), field(s, lat + 1));
    s.longitude = longitude(field(s, lon), field(s, lon + 1));
  };
  if (s.type == "RMC") {
    // time, status, lat, N/S, lon, E/W, speed, course, date, then fields
    // that NMEA 2.3 and 4.1 added; the status is not consulted.
    s.time = time_of_day(field(s, 0));
    position(2, 4);
    s.date = date(field(s, 8));
  } else if (s.type == "GGA") {
    s.time = time_of_day(field(s, 0));
    position(1, 3);
  } else if (s.type == "GLL") {
    position(0, 2);
    s.time = time_of_day(field(s, 4));
  } else if (s.type == "ZDA") {
    s.time = time_of_day(field(s, 0));
    s.date = zda_date(field(s, 1), field(s, 2), field(s, 3));
  }
}

}  // namespace

std::optional<std::string> latitude(std::string_view value, std::string_view hemisphere) {
  if (hemisphere != "N" && hemisphere != "S") return std::nullopt;
  return degrees(value, 2, 90, hemisphere == "S");
}

std::optional<std::string> longitude(std::string_view value, std::string_view hemisphere) {
  if (hemisphere != "E" && hemisphere != "W") return std::nullopt;
  return degrees(value, 3, 180, hemisphere == "W");
}

std::optional<std::string> time_of_day(std::string_view value) {
  if (value.size() < 6 || !all_digits(value.substr(0, 6))) return std::nullopt;
  const std::string_view fraction = value.substr(6);
  if (!fraction.empty() && (fraction.front() != '.' || !all_digits(fraction.substr(1)))) {
    return std::nullopt;
  }
  // Second 60 is a leap second.
  if (number(value.substr(0, 2)) > 23 || number(value.substr(2, 2)) > 59 ||
      number(value.substr(4, 2)) > 60) {
    return std::nullopt;
  }
  std::string text;
  text.append(value.substr(0, 2)).append(":").append(value.substr(2, 2)).append(":");
  text.append(value.substr(4));
  return text;
}

std::optional<std::string> date(std::string_view value) {
  if (value.size() != 6 || !all_digits(value)) return std::nullopt;
  const int yy = number(value.substr(4, 2));
  const int year = yy >= 69 ? 1900 + yy : 2000 + yy;
  return calendar_date(year, number(value.substr(2, 2)), number(value.substr(0, 2)));
}

std::string after_week_rollovers(std::string_view date, std::string_view not_before) {
  const std::chrono::sys_days floor = day_of(not_before);
  std::chrono::sys_days day = day_of(date);
  if (day >= floor) return std::string(date);
  while (day < floor) day += std::chrono::days(week_rollover_days);
  const std::chrono::year_month_day moved(day);
  return *calendar_date(static_cast<int>(moved.year()),
                        static_cast<int>(static_cast<unsigned>(moved.month())),
                        static_cast<int>(static_cast<unsigned>(moved.day())));
}

std::optional<Sentence> parse_sentence(std::string_view line) {
  const std::optional<std::string_view> body = checked_body(line);
  if (!body || !std::all_of(body->begin(), body->end(), is_field_char)) return std::nullopt;
  const std::size_t comma = body->find(',');
  Sentence sentence;
  if (!split_address(body->substr(0, comma), sentence)) return std::nullopt;
  if (comma != std::string_view::npos) sentence.fields = split_fields(body->substr(comma + 1));
  read_values(sentence);
  return sentence;
}

void Framer::feed(std::string_view bytes) { pending_.append(bytes); }

std::optional<Sentence> Framer::next() {
  while (!pending_.empty()) {
    // Whatever comes before a "$" is junk.
    if (pending_.front() != '$') {
      const std::size_t dollar = pending_.find('$');
      pending_.erase(0, dollar);  // all of it when there is none
      scanned_ = 0;
      continue;
    }
    const std::size_t end = pending_.find_first_of("\r\n$", std::max<std::size_t>(scanned_, 1));
    if (end == std::string::npos) {
      scanned_ = pending_.size();
      // A line that never ends: drop it; the rest of it is junk up to a "$".
      if (pending_.size() > max_line) {
        pending_.clear();
        scanned_ = 0;
      }
      return std::nullopt;
    }
    // A "$" before the line end starts the next sentence. What came before it
    // counts only if its checksum vouches that it is whole: two sentences run
    // together are two, but a sentence that broke off is dropped.
    const bool at_dollar = pending_[end] == '$';
    const std::string_view line = std::string_view(pending_).substr(0, end);
    std::optional<Sentence> sentence;
    if (line.size() <= max_line && (!at_dollar || line.find('*') != std::string_view::npos)) {
      sentence = parse_sentence(line);
    }
    pending_.erase(0, at_dollar ? end : end + 1);
    scanned_ = 0;
    if (sentence) return sentence;
  }
  return std::nullopt;
}

}  // namespace tarnwick::nmea
