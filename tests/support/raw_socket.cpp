/*
 * Wraps one IPv4 TCP descriptor in direct system calls, with poll() bounding most of the waits.
 * The descriptor is made first, given its options and then connected, either in the constructor or
 * by a later connect() when that is deferred. With a non-blocking socket, wait_connected() has to
 * confirm the connection before data can be expected to flow. The read methods take bytes off the
 * socket, whereas wait_queued() only counts them, and abort() ends the object's use of the
 * descriptor.
 */
#include "support/raw_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace tarnwick::testing {

using Clock = std::chrono::steady_clock;

RawSocket::RawSocket(const std::string& address, std::uint16_t port)
    : RawSocket(address, port, Options{}) {}

RawSocket::RawSocket(const std::string& address, std::uint16_t port, Options options) {
  fd_ =
      ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (options.nonblocking ? SOCK_NONBLOCK : 0), 0);
  // Set before connecting, as TCP settles its window scaling during the handshake.
  if (options.receive_buffer)
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &options.receive_buffer,
                 sizeof options.receive_buffer);
  nonblocking_ = options.nonblocking;
  if (!options.deferred) connect(address, port);
}

bool RawSocket::connect(const std::string& address, std::uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
  const int done = ::connect(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at);
  // A non-blocking connect normally returns -1 with EINPROGRESS, which counts as connected here
  // although the handshake may still fail.
  connected_ = done == 0 || (nonblocking_ && errno == EINPROGRESS);
  return connected_;
}

RawSocket::~RawSocket() {
  // After abort() the descriptor is -1, so it is not closed a second time.
  if (fd_ >= 0) ::close(fd_);
}

void RawSocket::send(std::string_view bytes) {
  ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

bool RawSocket::send_all(std::string_view bytes, std::size_t& sent) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // A full send buffer on a non-blocking socket ends here too. If 4 of 10 bytes were taken
    // before that, `sent` has grown by 4.
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawSocket::wait_connected(std::chrono::milliseconds timeout) {
  pollfd writable{fd_, POLLOUT, 0};
  if (::poll(&writable, 1, static_cast<int>(timeout.count())) != 1) return false;
  int error = 0;
  socklen_t length = sizeof error;
  // poll() reports a failed connect as ready as well, so only SO_ERROR tells success from refusal.
  return ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool RawSocket::wait_queued(std::size_t expected, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    int queued = 0;
    ::ioctl(fd_, FIONREAD, &queued);
    // FIONREAD leaves the bytes in the queue, so a later read still gets them.
    if (static_cast<std::size_t>(queued) >= expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string RawSocket::read(std::size_t size, std::size_t chunk, std::chrono::microseconds pause) {
  std::string got;
  std::string buffer(chunk, '\0');
  while (got.size() < size) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 5000) <= 0) break;
    // The smaller bound keeps bytes past `size` in the socket: for size 100 and chunk 64, the
    // requests are for at most 64 and then, if that was filled, 36.
    const ssize_t n = ::recv(fd_, buffer.data(), std::min(chunk, size - got.size()), 0);
    if (n <= 0) break;
    got.append(buffer.data(), static_cast<std::size_t>(n));
    if (pause.count()) std::this_thread::sleep_for(pause);
  }
  return got;
}

bool RawSocket::read_to_end(std::string& received, std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  char buffer[16 * 1024];
  while (Clock::now() < deadline) {
    pollfd waiting{fd_, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // At least 1 ms, since a remainder cut to 0 would make the loop spin and a negative one would
    // make poll() wait without limit.
    if (::poll(&waiting, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) continue;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return false;
}

bool RawSocket::read_until(std::string& received, std::string_view ending,
                           std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  char buffer[16 * 1024];
  // The whole text is searched each time, so an ending split across two reads is found, and one
  // already in `received` returns true without reading.
  while (received.find(ending) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Checked before poll(), which takes a negative timeout as no limit.
    if (left.count() <= 0) return false;
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

bool RawSocket::closed_by_server() const {
  char byte;
  const ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
  // EAGAIN means open with nothing to read. A waiting byte is consumed and yields false, even if
  // the close comes right behind it.
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

void RawSocket::abort() {
  // Lingering for zero seconds makes close() drop unsent data and send a reset in place of the
  // normal FIN.
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tarnwick::testing
