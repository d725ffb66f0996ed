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

// What a wait on a port found. A hang-up (the receiver unplugged) or an error
// on the line is told apart from input: the line stays ready for ever then, so
// a wait that took it for input would be woken again at once.
enum class Ready { input, hung_up, timed_out, ending };

// A worker's wait on its open port. It watches the port and the program's end
// in one epoll set, made once per port: each wait is then one call, with no
// watch to set up and take down again as a poll of both would per call.
class InputWait {
 public:
  explicit InputWait(int fd);
  ~InputWait();
  InputWait(const InputWait&) = delete;
  InputWait& operator=(const InputWait&) = delete;

  // Blocks until the port has input, a hang-up or an error, until `timeout`
  // passes, or until the program starts to end, whichever comes first; an
  // ending program wins over the port, and a hang-up over input.
  Ready wait(std::chrono::milliseconds timeout);

 private:
  int epoll_;
  int fd_;
};

// How long the program's end waits for the workers to close their ports.
inline constexpr std::chrono::seconds end_wait{1};

// UI thread, as the program ends: tells every worker to close its port, and
// waits up to `timeout` for the last hold to go. Once they are all gone, ports
// may be opened again (a test's next window).
void close_all(std::chrono::milliseconds timeout);

}  // namespace tarnwick::serial_ports
