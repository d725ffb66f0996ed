#include "app/serial_ports.h"

#include <poll.h>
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

Ready wait_for_input(int fd, std::chrono::milliseconds timeout) {
  pollfd fds[] = {{registry().ending_fd, POLLIN, 0}, {fd, POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int count = poll(fds, 2, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (count < 0 && errno == EINTR) continue;
    if (fds[0].revents != 0) return Ready::ending;
    // A failed poll is left to the port's own wait, which reports it.
    if (count != 0) return Ready::input;
    return Ready::timed_out;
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
