#pragma once
// A small, strict NMEA 0183 reader over a byte stream.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::nmea {

// One parsed sentence. The four position values are filled where the sentence
// type carries them and they are valid; an impossible value counts as missing.
struct Sentence {
  std::string talker;               // "GP", "GN", ...
  std::string type;                 // "RMC", "GGA", ...
  std::vector<std::string> fields;  // the fields after the address field
  std::optional<std::string> latitude;   // decimal degrees, negative south: "-33.8688500"
  std::optional<std::string> longitude;  // decimal degrees, negative west
  std::optional<std::string> time;       // "HH:MM:SS" with the fraction as sent: "12:35:19.25"
  std::optional<std::string> date;       // "YYYY-MM-DD"
};

// Parses one sentence: text from "$" up to (not including) the line end.
// Returns nothing for malformed input or a checksum that does not match.
std::optional<Sentence> parse_sentence(std::string_view line);

// Cuts a byte stream into sentences, whatever the chunks the bytes come in.
class Framer {
 public:
  static constexpr std::size_t max_line = 256;
  void feed(std::string_view bytes);
  // The next complete, parsed sentence, if one is buffered.
  std::optional<Sentence> next();

 private:
  std::string pending_;
  std::size_t scanned_ = 0;
};

// Where the bytes come from: a serial port, or a test's own stream.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Blocks until some bytes arrive or `timeout` passes; returns how many were
  // read, 0 at the time-out. Throws when the source fails.
  virtual std::size_t read_some(char* buffer, std::size_t size,
                                std::chrono::milliseconds timeout) = 0;
};

class Reader {
 public:
  explicit Reader(ByteSource& source,
                  std::chrono::milliseconds timeout = std::chrono::seconds(3));
  // One read: at most one parsed sentence, none when the time-out passes first.
  std::optional<Sentence> read();

 private:
  ByteSource& source_;
  std::chrono::milliseconds timeout_;
  Framer framer_;
};

}  // namespace tarnwick::nmea
