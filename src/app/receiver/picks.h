#pragma once
// The user's picks in the receiver window, in turn. A worker that keeps
// trying a source (gpsd, the network) ends once the user has picked another
// source after its own: it must neither serve fixes nor speak to the window
// then. A serial port's worker ends with its port, as ever.

#include <chrono>
#include <cstdint>

namespace tarnwick::picks {

using Pick = std::uint64_t;

// UI thread, at each pick: the new pick's number.
Pick next();
// Any thread: whether `pick` is still the last one.
bool is_last(Pick pick);
// Waits up to `timeout` for a pick after `pick`; true once there is one.
bool wait_for_next(Pick pick, std::chrono::milliseconds timeout);

}  // namespace tarnwick::picks
