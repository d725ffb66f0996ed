#pragma once
// Asking a receiver that speaks a binary protocol for NMEA 0183, in that
// protocol's own way. Only a receiver that has shown its protocol is asked:
// one that sent no frame is never written to. The change is made in the
// receiver's working configuration only, so that a power cycle brings back
// what its owner saved.
//
// u-blox: the CFG-PRT poll of the port in use, whose answer goes back with
// NMEA added to its output protocols and every other field as given; and,
// for generation 9 on, which configure by keys, CFG-VALSET in the RAM layer
// setting CFG-USBOUTPROT-NMEA and CFG-UART1OUTPROT-NMEA, one key a message,
// since a module without USB refuses a message holding a key it lacks. Each
// generation refuses what it does not know.
// SiRF: message 129, "switch to NMEA", at the line's speed, with RMC, GGA,
// GSA and GSV once a second.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/receiver/binary_frames.h"

namespace tarnwick::protocol_switch {

// How long NMEA may take to come after a request before the one other request.
inline constexpr std::chrono::seconds retry{5};

// The bytes of each request.
std::string ubx_request();
std::string sirf_request(std::int32_t speed);
// The CFG-PRT answer `payload` (20 bytes) as a CFG-PRT message with NMEA among
// its output protocols; nothing if NMEA is there already, or it is no answer.
std::optional<std::string> ubx_port_with_nmea(std::string_view payload);

class Switch {
 public:
  using Clock = std::chrono::steady_clock;

  // An NMEA sentence came: from now on nothing is written.
  void nmea_sentence() { speaks_nmea_ = true; }
  // A frame came, read at `speed` baud: the bytes to write in answer, if any.
  // The first frame brings the first request.
  std::string after_frame(const binary_frames::Frame& frame, std::int32_t speed,
                          Clock::time_point now);
  // After every read: the second request, once `retry` has passed since the
  // first without an NMEA sentence. There is no third.
  std::string after_read(std::int32_t speed, Clock::time_point now);

 private:
  std::string request(std::int32_t speed, Clock::time_point now);

  std::optional<binary_frames::Protocol> protocol_;
  int requests_ = 0;
  Clock::time_point requested_at_;
  // Whether the last request's CFG-PRT answer has come.
  bool answered_ = false;
  bool speaks_nmea_ = false;
};

}  // namespace tarnwick::protocol_switch
