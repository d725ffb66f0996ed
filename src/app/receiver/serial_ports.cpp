#include "app/receiver/serial_ports.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tarnwick::serial_ports {
namespace {

struct Registry {
  std::mutex lock;
  std::condition_variable released;
  int holds = 0;
  bool ending = false;
  // Readable while `ending`: every worker's wait sees it.
  const int ending_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

Registry& registry() {
  static Registry* const instance = new Registry;  // lives until the process ends
  return *instance;
}

int wait_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

// The same wait without an epoll set, for a process that could not make one
// (out of descriptors): both watches set up anew on every call.
Ready poll_both(int fd, std::chrono::steady_clock::time_point deadline) {
  pollfd fds[] = {{registry().ending_fd, POLLIN, 0}, {fd, POLLIN, 0}};
  while (true) {
    const int count = poll(fds, 2, wait_ms(deadline));
    if (count < 0 && errno == EINTR) continue;
    if (fds[0].revents != 0) return Ready::ending;
    if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Ready::hung_up;
    // A failed poll is left to the port's own read, which reports it.
    if (count != 0) return Ready::input;
    return Ready::timed_out;
  }
}

}  // namespace

Hold::Hold() {
  Registry& r = registry();
  const std::lock_guard guard(r.lock);
  held_ = !r.ending;
  if (held_) ++r.holds;
}

Hold::~Hold() {
  if (!held_) return;
  Registry& r = registry();
  const std::lock_guard guard(r.lock);
  if (--r.holds == 0) r.released.notify_all();
}

InputWait::InputWait(int fd) : epoll_(epoll_create1(EPOLL_CLOEXEC)), fd_(fd) {
  epoll_event ending{.events = EPOLLIN, .data = {.fd = registry().ending_fd}};
  epoll_event input{.events = EPOLLIN, .data = {.fd = fd}};
  if (epoll_ < 0) return;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, ending.data.fd, &ending) == 0 &&
      epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &input) == 0)
    return;
  close(epoll_);
  epoll_ = -1;
}

InputWait::~InputWait() {
  if (epoll_ >= 0) close(epoll_);
}

Ready InputWait::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (epoll_ < 0) return poll_both(fd_, deadline);
  epoll_event events[2];
  while (true) {
    const int count = epoll_wait(epoll_, events, 2, wait_ms(deadline));
    if (count < 0 && errno == EINTR) continue;
    // A failed wait is left to the port's own read, which reports it.
    if (count < 0) return Ready::input;
    Ready ready = count == 0 ? Ready::timed_out : Ready::input;
    for (int i = 0; i < count; ++i) {
      if (events[i].data.fd != fd_) return Ready::ending;
      if ((events[i].events & (EPOLLHUP | EPOLLERR)) != 0) ready = Ready::hung_up;
    }
    return ready;
  }
}

void close_all(std::chrono::milliseconds timeout) {
  Registry& r = registry();
  std::unique_lock guard(r.lock);
  if (!r.ending) {
    r.ending = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(r.ending_fd, &one, sizeof one);
  }
  if (!r.released.wait_for(guard, timeout, [&] { return r.holds == 0; })) return;
  // No worker holds a port, nor waits on the descriptor: back to the start.
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t taken = read(r.ending_fd, &count, sizeof count);
  r.ending = false;
}

}  // namespace tarnwick::serial_ports
