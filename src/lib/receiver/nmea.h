#pragma once
// A small, strict NMEA 0183 reader over a byte stream.
//
// Only printable ASCII sentences that pass every check come out; anything else
// (binary bytes, terminal escapes, broken layouts, overlong lines, checksums
// that do not match) is skipped, and reading goes on.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::nmea {

// One parsed sentence. The four position values are filled where the sentence
// type carries them (RMC all four, GGA and GLL time and position, ZDA time and
// date) and they are valid; an impossible value counts as missing. They hold
// only digits, ".", ":", "-" and so can go into a document unescaped.
struct Sentence {
  std::string talker;                    // "GP", "GN", ...; "P" for proprietary
  std::string type;                      // "RMC", "GGA", ...
  std::vector<std::string> fields;       // the fields after the address field
  std::optional<std::string> latitude;   // decimal degrees, negative south: "-33.8688500"
  std::optional<std::string> longitude;  // decimal degrees, negative west
  std::optional<std::string> time;       // "HH:MM:SS" with the fraction as sent: "12:35:19.25"
  std::optional<std::string> date;       // "YYYY-MM-DD"
};

// Parses one sentence: text from "$" up to (not including) the line end.
// Returns nothing for malformed input or a checksum that does not match.
std::optional<Sentence> parse_sentence(std::string_view line);

// The value parsers behind parse_sentence; each returns nothing for an empty
// or impossible value.
// "ddmm.mmmm" and "N"/"S" to decimal degrees, with two more decimals than the
// minutes carry, so that no precision is lost: "4807.038","N" -> "48.11730".
std::optional<std::string> latitude(std::string_view value, std::string_view hemisphere);
// "dddmm.mmmm" and "E"/"W" likewise.
std::optional<std::string> longitude(std::string_view value, std::string_view hemisphere);
// "hhmmss" with an optional fraction: "123519.25" -> "12:35:19.25".
std::optional<std::string> time_of_day(std::string_view value);
// "ddmmyy": "230394" -> "1994-03-23"; years 69 to 99 are 19yy, 00 to 68 20yy.
std::optional<std::string> date(std::string_view value);

// GPS counts weeks in ten bits, which roll over every 1024 weeks (7168 days;
// last on 1999-08-22 and 2019-04-07), and a receiver whose firmware predates
// a rollover reports dates that many days behind. A live receiver's date
// cannot be older than the program reading it: `date` ("YYYY-MM-DD") moved
// on by 7168 days until it is not before `not_before` (also "YYYY-MM-DD").
std::string after_week_rollovers(std::string_view date, std::string_view not_before);
inline constexpr int week_rollover_days = 7168;

// Cuts a byte stream into sentences, whatever the chunks the bytes come in.
class Framer {
 public:
  // Longest line kept, "$" to checksum; NMEA allows 82, receivers send more.
  static constexpr std::size_t max_line = 256;
  void feed(std::string_view bytes);
  // The next complete, parsed sentence, if one is buffered.
  std::optional<Sentence> next();
  // Whether a line has begun (a "$" came) and not yet ended, once next() has
  // given all there was.
  bool inside_line() const { return !pending_.empty(); }

 private:
  // Bytes from a "$" on (or junk not yet looked at).
  std::string pending_;
  // How much of pending_ holds neither a line end nor a second "$".
  std::size_t scanned_ = 0;
};

}  // namespace tarnwick::nmea
