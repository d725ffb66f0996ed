#pragma once
// A client on a plain blocking socket that writes a whole request before it
// reads a byte, as phones' HTTP stacks do (curl waits for 100 Continue).

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::testing {

class BlockingClient {
 public:
  // The socket alone, to be connected later.
  BlockingClient() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  explicit BlockingClient(std::uint16_t port) : BlockingClient() { connect(port); }
  ~BlockingClient() { ::close(fd_); }
  BlockingClient(const BlockingClient&) = delete;
  BlockingClient& operator=(const BlockingClient&) = delete;

  bool connect(std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  }

  // False when a write fails: the server reset the connection.
  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads until `ending` has arrived or, when it is empty, until the server
  // closes. False on a reset or when `timeout` passes between two reads.
  bool read_until(std::string& received, std::string_view ending,
                  std::chrono::milliseconds timeout) {
    const timeval wait{static_cast<time_t>(timeout.count() / 1000),
                       static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char chunk[4096];
    while (ending.empty() || received.find(ending) == std::string::npos) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n == 0) return ending.empty();
      if (n < 0) return false;
      received.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  bool read_to_end(std::string& received, std::chrono::milliseconds timeout) {
    return read_until(received, {}, timeout);
  }

 private:
  int fd_;
};

}  // namespace tarnwick::testing
