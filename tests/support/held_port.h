#pragma once
// A listening socket that holds an address and port, as another program would,
// for the tests of a server that cannot listen.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace tarnwick::testing {

class HeldPort {
 public:
  // Port 0 holds a free port of the system's choice.
  explicit HeldPort(const std::string& address, std::uint16_t port = 0)
      : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    socklen_t length = sizeof at;
    held_ = fd_ >= 0 && inet_pton(AF_INET, address.c_str(), &at.sin_addr) == 1 &&
            bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(fd_, 1) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) == 0;
    port_ = ntohs(at.sin_port);
  }
  ~HeldPort() {
    if (fd_ >= 0) close(fd_);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  // Whether the address and port are held, listening.
  bool held() const { return held_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  bool held_ = false;
  std::uint16_t port_ = 0;
};

}  // namespace tarnwick::testing
