#pragma once
// Recognising the binary frames of the two protocols GPS receivers are most
// often left in instead of NMEA 0183: u-blox's UBX and SiRF's binary protocol.
// A frame counts only when its checksum holds; anything else is skipped, as
// the NMEA framer skips what is not a sentence.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::binary_frames {

enum class Protocol { ubx, sirf };

struct Frame {
  Protocol protocol;
  // UBX: the message's class and id. SiRF: 0, and the payload's first byte,
  // its message id.
  std::uint8_t message_class = 0;
  std::uint8_t message_id = 0;
  std::string payload;
  bool operator==(const Frame&) const = default;
};

// Longest payload recognised. Receivers' periodic messages are far shorter (a
// UBX-NAV-SAT of 100 satellites is 1208 bytes); the bound keeps a header in
// line noise from holding the bytes after it for long.
inline constexpr std::size_t max_payload = 2048;

// 0xB5 0x62, class, id, little-endian length, payload, and the 8-bit Fletcher
// checksum of class to payload.
std::string ubx_frame(std::uint8_t message_class, std::uint8_t message_id,
                      std::string_view payload);
// 0xA0 0xA2, big-endian 15-bit length, payload, the 15-bit sum of the
// payload's bytes, 0xB0 0xB3.
std::string sirf_frame(std::string_view payload);

// Finds frames of either protocol in a byte stream, whatever the chunks the
// bytes come in.
class Recogniser {
 public:
  void feed(std::string_view bytes);
  // The next frame whose checksum holds, if one is buffered whole.
  std::optional<Frame> next();

 private:
  // Bytes from the first place a frame may still start.
  std::string pending_;
};

}  // namespace tarnwick::binary_frames
