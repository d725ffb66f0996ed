#pragma once
// The USB receiver link: the receiver window and its NMEA reader workers.

#include <string>

namespace tarnwick {
class Intercom;
}

namespace tarnwick::usb {

// Builds and runs the receiver window; returns when it is closed.
void run_ui();

// Starts a reader worker for `port` on a background thread; returns at once.
// It opens the port, turns every fix into the current document and reports to
// the window through `intercom` until the port fails.
void run(const std::string& port, Intercom& intercom);

}  // namespace tarnwick::usb
