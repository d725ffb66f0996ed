#include "app/phone/get_ip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick {
namespace {

constexpr const char* loopback = "127.0.0.1";
// Any address off the local host will do: it only makes the kernel pick a route.
constexpr const char* probe_address = "10.254.254.254";
constexpr unsigned short probe_port = 1;

// Closes the socket on every way out of get_ip.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// Connecting a UDP socket sends no packet: the kernel only chooses the route and
// the local address that traffic to the probe address would leave from.
std::string get_ip() {
  Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return loopback;

  sockaddr_in probe{};
  probe.sin_family = AF_INET;
  probe.sin_port = htons(probe_port);
  if (::inet_pton(AF_INET, probe_address, &probe.sin_addr) != 1) return loopback;
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&probe), sizeof probe) != 0)
    return loopback;

  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      local.sin_family != AF_INET || local.sin_addr.s_addr == htonl(INADDR_ANY))
    return loopback;

  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) return loopback;
  return text;
}

}  // namespace tarnwick
