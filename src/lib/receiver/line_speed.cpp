#include "lib/receiver/line_speed.h"

namespace tarnwick::line_speed {

std::optional<std::int32_t> Hunt::after_read(bool good_line, bool inside_line,
                                             Clock::time_point now) {
  if (!inside_line) {
    line_since_.reset();
  } else if (!line_since_) {
    line_since_ = now;
  }
  if (good_line) {
    unproven_since_.reset();
    return std::nullopt;
  }
  if (!unproven_since_) {
    unproven_since_ = now;
    return std::nullopt;
  }
  if (now - *unproven_since_ < bound) return std::nullopt;
  if (line_since_ && now - *line_since_ < line_grace) return std::nullopt;
  // The new speed's time starts now, bytes still coming: a burst a second
  // then gives each speed two bursts.
  unproven_since_ = now;
  line_since_.reset();
  const std::int32_t speed = order[next_];
  next_ = (next_ + 1) % order.size();
  return speed;
}

}  // namespace tarnwick::line_speed
