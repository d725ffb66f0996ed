#pragma once
// The sockets of the workers that read gpsd and the network: plain POSIX
// sockets, each worker blocking on its own as a serial worker blocks on its
// port.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tarnwick::sockets {

// A descriptor, closed with its owner.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A TCP connection to host:port (each of its addresses in turn, each given
// `timeout`), or the reason there is none, in words for the window: "refused
// the connection", "cannot be reached", "did not answer", "cannot be found".
std::variant<Socket, std::string> connect_to(const std::string& host, std::uint16_t port,
                                             std::chrono::milliseconds timeout);

// A UDP socket bound to `port` on every address of this computer, IPv4 and
// IPv6 where the system has it, or the reason there is none.
std::variant<Socket, std::string> listen_udp(std::uint16_t port);

enum class Ready { input, timed_out };
// Blocks until `fd` has input (or an end, or an error, which the next read
// tells) or `timeout` has passed.
Ready wait_readable(int fd, std::chrono::milliseconds timeout);

// Writes all of `text`; false on any failure.
bool send_all(int fd, std::string_view text);

}  // namespace tarnwick::sockets
