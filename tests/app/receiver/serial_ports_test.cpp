// A worker's wait on its port, over a pseudo-terminal: input, the receiver's
// hang-up, the time-out and the program's end, each told apart, by the epoll
// set and by the poll that stands in for it when the process has no
// descriptor left for one.
#include "app/receiver/serial_ports.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using tarnwick::serial_ports::InputWait;
using tarnwick::serial_ports::Ready;

namespace {

// A pseudo-terminal: the worker waits on `near`, as on a serial port; the
// receiver's side is `far`, whose close is a receiver unplugged.
class Line {
 public:
  Line() {
    far_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[64] = {};
    if (far_ >= 0 && grantpt(far_) == 0 && unlockpt(far_) == 0 &&
        ptsname_r(far_, name, sizeof name) == 0)
      near_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  ~Line() {
    if (near_ >= 0) close(near_);
    hang_up();
  }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  int near() const { return near_; }
  bool send(const std::string& bytes) const {
    return write(far_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void hang_up() {
    if (far_ >= 0) close(far_);
    far_ = -1;
  }

 private:
  int far_ = -1;
  int near_ = -1;
};

// The wait as a worker makes it once it holds its port.
std::unique_ptr<InputWait> wait_with_epoll(int fd) { return std::make_unique<InputWait>(fd); }

// The same wait made while the process may open no further descriptor, as one
// that has run out of them: it can have no epoll set and falls back to poll.
std::unique_ptr<InputWait> wait_without_epoll(int fd) {
  rlimit limit{};
  EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The lowest free descriptor: any new one would be this or higher.
  const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(lowest);
  const rlimit exhausted{static_cast<rlim_t>(lowest), limit.rlim_max};
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &exhausted), 0);
  auto wait = std::make_unique<InputWait>(fd);
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_LT(epoll, 0) << "an epoll set could still be had";
  if (epoll >= 0) close(epoll);
  return wait;
}

// Whether the program's end is under way: a worker may not take a port then.
bool ending() {
  const tarnwick::serial_ports::Hold probe;
  return !probe;
}

TEST(InputWait, TellsInputHangUpTimeOutAndTheEndApartWithAndWithoutEpoll) {
  enum class End { no, while_waiting, before_the_wait };
  struct Case {
    const char* what;
    bool line;     // the receiver has sent a sentence
    bool hang_up;  // and is gone
    End end;       // the program's
    Ready ready;
  } cases[] = {
      {"nothing comes", false, false, End::no, Ready::timed_out},
      {"a sentence", true, false, End::no, Ready::input},
      {"a sentence, then the receiver unplugged", true, true, End::no, Ready::hung_up},
      {"the receiver unplugged", false, true, End::no, Ready::hung_up},
      {"the program's end", false, false, End::while_waiting, Ready::ending},
      {"the program's end, a sentence waiting", true, false, End::before_the_wait, Ready::ending},
  };
  // A worker holds its port while it waits; the first hold also makes what
  // tells of the program's end, before the descriptors run out.
  std::optional<tarnwick::serial_ports::Hold> hold;
  hold.emplace();
  ASSERT_TRUE(*hold);
  const struct Way {
    const char* how;
    std::unique_ptr<InputWait> (*make)(int fd);
  } ways[] = {{"epoll", wait_with_epoll}, {"poll, without epoll", wait_without_epoll}};
  for (const auto& way : ways) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(way.how) + ": " + c.what);
      Line line;
      ASSERT_GE(line.near(), 0);
      const auto wait = way.make(line.near());
      if (c.line) {
        ASSERT_TRUE(line.send("$GPGGA,,,,,,0,,,,,,,,*66\r\n"));
      }
      if (c.hang_up) line.hang_up();
      std::thread ender;
      if (c.end != End::no) ender = std::thread([] { tarnwick::serial_ports::close_all(10s); });
      if (c.end == End::before_the_wait) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!ending() && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(1ms);
      }
      const Ready ready = wait->wait(c.ready == Ready::timed_out ? 100ms : 10s);
      if (ender.joinable()) {
        hold.reset();  // the worker lets go of its port: the end completes, and resets
        ender.join();
        hold.emplace();
        ASSERT_TRUE(*hold);
      }
      EXPECT_EQ(static_cast<int>(ready), static_cast<int>(c.ready));
    }
  }
}

}  // namespace
