/*
 * Opens the workers' sockets and waits on them, turning errors into words for the window.
 * connect_to() tries each address on a non-blocking socket so that poll can bound the wait, and
 * returns that socket still non-blocking; send_all() therefore waits out a full send buffer
 * itself. A Socket closes its descriptor on every early return.
 */
#include "app/receiver/sockets.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace tarnwick::sockets {
namespace {

// The window's words for a connection that failed with `error`.
std::string connect_failure(int error) {
  switch (error) {
    case ECONNREFUSED:
      return "refused the connection (nothing listens on that port)";
    case ETIMEDOUT:
      return "did not answer";
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case EADDRNOTAVAIL:
      return "cannot be reached from this computer (" + std::string(std::strerror(error)) + ")";
    default:
      return std::strerror(error);
  }
}

// One address: 0 once connected, else the errno of the failure.
int try_connect(int fd, const addrinfo& address, std::chrono::milliseconds timeout) {
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return 0;
  // EINPROGRESS means that the connection is still being made; another errno is final for this
  // address.
  if (errno != EINPROGRESS) return errno;
  pollfd wait{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&wait, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return ETIMEDOUT;
  // Poll also reports a failed attempt as ready; SO_ERROR tells the outcome, 0 for connected.
  int error = 0;
  socklen_t size = sizeof error;
  if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

}  // namespace

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    // Keeps the destructor of `other` from closing the descriptor that is now owned here.
    other.fd_ = -1;
  }
  return *this;
}

std::variant<Socket, std::string> connect_to(const std::string& host, std::uint16_t port,
                                             std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const int looked_up = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (looked_up != 0) return "cannot be found (" + std::string(::gai_strerror(looked_up)) + ")";
  int error = EHOSTUNREACH;
  for (const addrinfo* address = found; address; address = address->ai_next) {
    Socket socket(::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           address->ai_protocol));
    if (!socket) {
      error = errno;
      continue;
    }
    // Each failure replaces the one before: refused on the first address and timed out on the
    // second is told as "did not answer".
    error = try_connect(socket.fd(), *address, timeout);
    if (error == 0) {
      ::freeaddrinfo(found);
      // Dead peers (a multiplexer switched off) show as an error in the end.
      const int on = 1;
      ::setsockopt(socket.fd(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
      return socket;
    }
  }
  ::freeaddrinfo(found);
  return connect_failure(error);
}

std::variant<Socket, std::string> listen_udp(std::uint16_t port) {
  // One socket for both families where IPv6 is there; IPv4 alone where not.
  Socket socket(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  int error = 0;
  if (socket) {
    // With this option on, as some systems have it by default, IPv4 datagrams would not arrive
    // here.
    const int off = 0;
    ::setsockopt(socket.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(port);
    any.sin6_addr = in6addr_any;
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0)
      return socket;
    error = errno;
    // Only errors that mean IPv6 is not to be had go on to IPv4; a port already in use is told at
    // once.
    if (error != EAFNOSUPPORT && error != EADDRNOTAVAIL) return std::string(std::strerror(error));
  }
  socket = Socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::string(std::strerror(errno));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(port);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
    return std::string(std::strerror(errno));
  return socket;
}

Ready wait_readable(int fd, std::chrono::milliseconds timeout) {
  pollfd wait{fd, POLLIN, 0};
  // Fixed once, so that a wait broken by a signal goes on only for what is left: 300 ms into 1000,
  // poll gets 700. The floor of 0 matters, as poll takes a negative timeout for no limit.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(&wait, 1, static_cast<int>(std::max<long>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    // A failed poll is left to the read, which reports it.
    return ready == 0 ? Ready::timed_out : Ready::input;
  }
}

bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // With MSG_NOSIGNAL a peer that has gone gives EPIPE here, not a SIGPIPE, which by default
    // ends the process.
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      text.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && errno == EAGAIN) {
      pollfd wait{fd, POLLOUT, 0};
      // Up to a second for each stall, not for the whole text; on giving up, part of the text may
      // already have been sent.
      if (::poll(&wait, 1, 1000) <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace tarnwick::sockets
