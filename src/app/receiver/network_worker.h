#pragma once
// The worker that reads NMEA 0183 from the network: from a TCP server it
// connects to, or from whatever comes to a UDP port. It never sends anything
// to the network. It keeps trying a server that fails, and tells the window
// so, until the user picks another source.

#include "app/receiver/picks.h"
#include "lib/receiver/network_source.h"

namespace tarnwick {
class Intercom;
}

namespace tarnwick::network_worker {

// How long a source may send nothing before the window says so: a boat's
// instruments and a phone's forwarder send every second or more often.
inline constexpr std::chrono::seconds silence{10};

// Starts the worker for `source` on a background thread, for the user's
// pick `pick`; returns at once.
void run(const network_source::Source& source, picks::Pick pick, Intercom& intercom);

}  // namespace tarnwick::network_worker
