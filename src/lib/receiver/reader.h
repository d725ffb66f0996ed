#pragma once
// What a receiver's bytes come to, one read at a time, whatever carries them
// (a serial port, a network socket): the fixes of its NMEA sentences, dated
// past GPS week rollovers; what to write back to ask a receiver left in a
// binary protocol for NMEA; and, on a serial line whose bytes are line
// noise, the next speed to try. The caller reads, writes and sets the speed;
// the reader holds what lasts from one read to the next.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/documents/position.h"
#include "lib/receiver/binary_frames.h"
#include "lib/receiver/line_speed.h"
#include "lib/receiver/nmea.h"
#include "lib/receiver/protocol_switch.h"

namespace tarnwick::receiver {

// What the line allows, known when it opens.
struct Line {
  // Whether the receiver may be written to: not through a port opened
  // read-only, nor through a network source.
  bool writable = true;
  // Whether the line's speed is to be found: on a serial port, not on a
  // network source, whose bytes arrive as they were sent.
  bool hunts_speed = true;
};

// What one read comes to.
struct Step {
  // The fixes of the sentences that came whole, in the order they came.
  std::vector<Position> fixes;
  // What to write to the receiver, in order; never anything on a line that
  // is not writable.
  std::string to_write;
  // The speed to set the line to, after writing: what the line still holds
  // came at the old speed and is to be dropped unread. Never on a line that
  // does not hunt.
  std::optional<std::int32_t> speed;
};

class Reader {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Reader(Line line);

  // One read: the `bytes` it brought, none for a read that ended at its
  // time-out, on a line at `speed` baud (any value where the line has none),
  // read at `now`.
  Step read(std::string_view bytes, std::int32_t speed, Clock::time_point now);

 private:
  // The bytes were sent at another speed: nothing of them is kept.
  void start_again();

  Line line_;
  nmea::Framer framer_;
  binary_frames::Recogniser frames_;
  line_speed::Hunt hunt_;
  protocol_switch::Switch to_nmea_;
};

}  // namespace tarnwick::receiver
