#pragma once
// The USB receiver link: the receiver window and its NMEA reader workers.

#include <string>

class QComboBox;

namespace tarnwick {
class Intercom;
}

namespace tarnwick::usb {

// Builds and runs the receiver window; returns when it is closed.
void run_ui();

// Refills the port list: "[Select port]", then "{device}: {description}" for
// each serial port the system reports, with the prompt selected.
void update_dropdown(QComboBox* dropdown);

// Starts a reader worker for `port` on a background thread; returns at once.
void run(const std::string& port, Intercom& intercom);
// The worker's body: opens the port, turns every fix into the current document
// and reports to the window through `intercom` until the port fails.
void main(const std::string& port, Intercom& intercom);

}  // namespace tarnwick::usb
