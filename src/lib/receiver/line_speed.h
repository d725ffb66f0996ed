#pragma once
// Finding a receiver's line speed from what it sends. A port read at another
// speed than the receiver's still delivers bytes, but they are line noise in
// which no line passes its checksum. While that goes on, the speeds receivers
// are set to are tried in turn, and the first that gives a good line is kept.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarnwick::line_speed {

// The speeds tried after the serial layer's default, 9600, in this order and
// round again: NMEA 0183's own 4800 (marine instruments, SiRF-based pucks),
// then the speeds GNSS modules are set to for 5 to 10 fixes a second.
inline constexpr std::array<std::int32_t, 6> order = {4800, 38400, 115200, 19200, 57600, 9600};

// How long bytes may keep coming without a good line before the next speed is
// tried. A receiver at the right speed sends a good line at least once a
// second, even one at 4800 baud whose second is full of sentences, with junk
// between them (binary messages, sentences of its own that fail): the bound
// stays clear of that gap. A bound in bytes would not do: at a wrong speed
// a second of the same line decodes to anything from twenty bytes (115200
// read at 4800) to thousands (4800 read at 115200). With a sentence burst
// once a second a speed takes two seconds, and the whole round about twelve.
inline constexpr std::chrono::milliseconds bound{1500};
// After a quiet spell a read may bring the first part of a good line: a line
// still coming in is let finish. But line noise holds "$" too, and may never
// end a line: a line is let finish for as long as the longest takes at the
// slowest speed (256 bytes at 4800 baud, 0.53 s), no longer.
inline constexpr std::chrono::milliseconds line_grace{600};

class Hunt {
 public:
  using Clock = std::chrono::steady_clock;

  // After each read that brought bytes: whether a line among them passed its
  // checksum (an NMEA sentence, or a UBX or SiRF frame, which say as much of
  // the speed), and whether a line is still coming in. Returns the speed to
  // switch to, or nothing to stay. Only reads drive it: a silent port never
  // changes speed.
  std::optional<std::int32_t> after_read(bool good_line, bool inside_line, Clock::time_point now);

 private:
  // When the first read without a good line came since the last good line,
  // or when the speed last changed.
  std::optional<Clock::time_point> unproven_since_;
  // When the line still coming in began to come.
  std::optional<Clock::time_point> line_since_;
  std::size_t next_ = 0;
};

}  // namespace tarnwick::line_speed
