#pragma once
// The user's picks in the receiver window, in turn. A worker that keeps
// trying a source (gpsd, the network) ends once the user has picked another
// source after its own: it must neither serve fixes nor speak to the window
// then. A serial port's worker ends with its port, as ever.

#include <chrono>
#include <cstdint>
#include <functional>

namespace tarnwick::picks {

using Pick = std::uint64_t;

// UI thread, at each pick: the new pick's number.
Pick next();
// Any thread: whether `pick` is still the last one.
bool is_last(Pick pick);
// Any thread: runs `action` (a message to the window, a fix) only while
// `pick` is still the last, and before any pick after it is made; whether it
// ran. The window drops what earlier workers left once it makes a pick, so
// nothing of a worker reaches it after another pick.
bool if_last(Pick pick, const std::function<void()>& action);
// Waits up to `timeout` for a pick after `pick`; true once there is one.
bool wait_for_next(Pick pick, std::chrono::milliseconds timeout);

}  // namespace tarnwick::picks
