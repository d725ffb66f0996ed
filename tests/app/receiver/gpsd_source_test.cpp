#include "app/receiver/gpsd_source.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace tarnwick::gpsd_source {
namespace {

// A peer on gpsd's port of one loopback address, in this test's own network
// namespace, that answers each client's first request with `answer`.
class FakeGpsd {
 public:
  FakeGpsd(int family, std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address{};
    socklen_t size;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      ::setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      v6->sin6_addr = in6addr_loopback;
      size = sizeof *v6;
    }
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeGpsd() {
    done_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string heard;

 private:
  void serve() {
    while (!done_) {
      pollfd wait{listener_, POLLIN, 0};
      if (::poll(&wait, 1, 50) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      char request[256];
      const ssize_t count = ::recv(client, request, sizeof request, 0);
      if (count > 0) heard.append(request, static_cast<std::size_t>(count));
      [[maybe_unused]] const ssize_t sent = ::send(client, answer_.data(), answer_.size(), 0);
      ::close(client);
    }
  }

  std::string answer_;
  int listener_;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

const std::string version =
    R"({"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,"proto_minor":14})"
    "\r\n";

TEST(GpsdSource, FindsGpsdOnEitherLoopbackAddressWithTheReceiversItReads) {
  const struct {
    int family;
    std::string answer;
    std::string entry;
  } cases[] = {
      {AF_INET,
       version + R"({"class":"DEVICES","devices":[{"class":"DEVICE","path":"/dev/ttyUSB0"}]})" +
           "\r\n",
       "gpsd://127.0.0.1:2947: gpsd, sharing /dev/ttyUSB0"},
      {AF_INET6,
       version +
           R"({"class":"DEVICES","devices":[{"path":"/dev/ttyUSB0"},{"path":"/dev/ttyACM0"},)"
           R"({"path":"/dev/ttyS0"}]})" +
           "\r\n",
       "gpsd://[::1]:2947: gpsd, sharing /dev/ttyUSB0, /dev/ttyACM0 and /dev/ttyS0"},
      {AF_INET, version + R"({"class":"DEVICES","devices":[]})" + "\r\n",
       "gpsd://127.0.0.1:2947: gpsd, no receiver yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    FakeGpsd gpsd(c.family, c.answer);
    const std::optional<Found> found = probe();
    ASSERT_TRUE(found);
    EXPECT_EQ(entry(*found), c.entry);
    EXPECT_EQ(gpsd.heard, "?DEVICES;\n");
    EXPECT_EQ(address_of(found->name), c.family == AF_INET ? "127.0.0.1" : "::1");
  }
}

TEST(GpsdSource, TakesNoOtherServerForGpsd) {
  EXPECT_FALSE(probe());  // nothing listens
  const FakeGpsd http(AF_INET, "HTTP/1.1 400 Bad Request\r\n\r\n");
  EXPECT_FALSE(probe());
  EXPECT_FALSE(address_of("/dev/ttyUSB0"));
  EXPECT_FALSE(address_of("gpsd://192.168.1.2:2947"));
}

}  // namespace
}  // namespace tarnwick::gpsd_source
