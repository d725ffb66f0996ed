#pragma once
// The serial ports that reader workers hold open, so that the program can have
// them all closed before it ends: a port left open at the end keeps its lock
// file (LCK..ttyS0 in /var/lock), and a lock file left by one user is one that
// no other user can remove.

#include <chrono>

namespace tarnwick::serial_ports {

// A worker's hold on its port, from before it opens the port until after it
// has closed it. Empty while the ports are being closed (the program is
// ending): the worker must not open its port then. Holds nest: one taken for
// a worker before its thread starts covers the time until the thread takes
// its own.
class Hold {
 public:
  Hold();
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  explicit operator bool() const { return held_; }

 private:
  bool held_;
};

enum class Ready { input, timed_out, ending };

// Blocks until `fd` has input, a hang-up or an error, until `timeout` passes,
// or until the program starts to end, whichever comes first; an ending program
// wins over input.
Ready wait_for_input(int fd, std::chrono::milliseconds timeout);

// UI thread, as the program ends: tells every worker to close its port, and
// waits up to `timeout` for the last hold to go. Once they are all gone, ports
// may be opened again (a test's next window).
void close_all(std::chrono::milliseconds timeout);

}  // namespace tarnwick::serial_ports
