// The listener: routes answered end to end, the connection cap, the deadline
// sweep and the bind.
#include "lib/http/http_server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/http_fixture.h"
#include "support/http_routes.h"
#include "support/raw_socket.h"
#include "support/test_server.h"

using namespace std::chrono_literals;
using tarnwick::testing::Connection;
using tarnwick::testing::HttpServer;
using tarnwick::testing::open_descriptors;
using tarnwick::testing::RawSocket;
using tarnwick::testing::request;
using tarnwick::testing::ServerThread;
using tarnwick::testing::test_router;

namespace {

TEST_F(HttpServer, RoutesAnswerByExactPathAndMethod) {
  const tarnwick::testing::RouteCase cases[] = {
      {"GET", "/hello", 200, "hello", ""},
      {"GET", "/hello?x=1&y=/other", 200, "hello", ""},  // the query takes no part
      {"GET", "/path?q", 200, "/path", ""},
      {"GET", "/hello/", 404, "Not Found\n", ""},
      {"GET", "/Hello", 404, "Not Found\n", ""},
      {"GET", "/", 404, "Not Found\n", ""},
      {"POST", "/hello", 405, "Method Not Allowed\n", "GET, HEAD"},
      {"DELETE", "/hello", 405, "Method Not Allowed\n", "GET, HEAD"},
      {"GET", "/echo", 405, "Method Not Allowed\n", "POST"},
      {"POST", "/echo", 200, "", ""},
      {"BREW", "/hello", 405, "Method Not Allowed\n", "GET, HEAD"},
      {"GET", "/both", 200, "got", ""},
      {"POST", "/both", 200, "posted ", ""},
      {"PUT", "/both", 405, "Method Not Allowed\n", "GET, HEAD, POST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto reply = request(server.port(), c.method, c.path);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    EXPECT_EQ(reply->header("allow"), c.allow);
    EXPECT_EQ(reply->header("content-length"), std::to_string(reply->body.size()));
  }
}

TEST_F(HttpServer, FailingHandlerGives500AndTheServerGoesOn) {
  ::testing::internal::CaptureStderr();
  auto failed = request(server.port(), "GET", "/fail");
  const std::string report = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500u);
  EXPECT_NE(report.find("broken"), std::string::npos);
  EXPECT_EQ(report.find("/fail"), std::string::npos) << "paths may hold secrets";
  auto next = request(server.port(), "GET", "/hello");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200u);
}

TEST_F(HttpServer, StalledClientHoldsUpNobodyAndIsClosedByTheTimeOut) {
  Connection stalled(server.port());
  stalled.send("GET /hello HTTP/1.1\r\nHost: x\r\n");  // never finishes its header
  Connection idle(server.port());                      // never sends anything
  for (int i = 0; i < 5; ++i) {
    auto reply = request(server.port(), "GET", "/hello");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hello");
  }
  EXPECT_TRUE(stalled.closed_by_server(5s));
  EXPECT_TRUE(idle.closed_by_server(5s));
}

TEST(HttpServerCap, TheLongestIdleConnectionMakesWayForANewOne) {
  // Idle connections outlast the wait below: only making room closes one.
  tarnwick::http::Limits limits = tarnwick::testing::small_limits();
  limits.idle_timeout = 10s;
  ServerThread server{test_router(), limits};
  std::vector<std::unique_ptr<Connection>> held;
  for (std::size_t i = 0; i < limits.max_connections; ++i) {
    held.push_back(std::make_unique<Connection>(server.port()));
    held.back()->send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(held.back()->read());
    std::this_thread::sleep_for(10ms);  // so that the first is the longest idle
  }
  Connection newcomer(server.port());
  newcomer.send("GET /path HTTP/1.1\r\nHost: x\r\n\r\n");
  auto reply = newcomer.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "/path");
  EXPECT_TRUE(held.front()->closed_by_server(2s));
  EXPECT_LE(server.server().open_connections(), limits.max_connections);
  held.back()->send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(held.back()->read()) << "the others go on";
}

TEST(HttpServerBind, AnAddressInUseFailsToListen) {
  ServerThread first{test_router()};
  tarnwick::http::Server second{test_router(), {}};
  try {
    second.listen("127.0.0.1", first.port());
    FAIL() << "a second listener took the port";
  } catch (const std::system_error& failure) {
    EXPECT_EQ(failure.code(), std::errc::address_in_use);
  }
}

// CPU time of the whole process: the test's own thread only waits.
std::chrono::nanoseconds process_cpu() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Leaves this process exactly `spare` free descriptors for as long as it
// lives: every gap below the highest open descriptor is filled, and the limit
// set just above it.
class SpareDescriptors {
 public:
  explicit SpareDescriptors(int spare) {
    int highest = -1;
    for (int fd = 0; fd < 65536; ++fd)
      if (::fcntl(fd, F_GETFD) >= 0) highest = fd;
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd > highest) {
        ::close(fd);
        break;
      }
      fillers_.push_back(fd);
    }
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &before_), 0);
    rlimit lowered = before_;
    lowered.rlim_cur = static_cast<rlim_t>(highest + 1 + spare);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~SpareDescriptors() {
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &before_), 0);
    for (int fd : fillers_) ::close(fd);
  }
  SpareDescriptors(const SpareDescriptors&) = delete;
  SpareDescriptors& operator=(const SpareDescriptors&) = delete;

 private:
  rlimit before_{};
  std::vector<int> fillers_;
};

// Clients whose sockets are made before descriptors run short, each sending a
// kept-alive request once connected.
std::vector<std::unique_ptr<RawSocket>> deferred_clients(std::size_t count) {
  std::vector<std::unique_ptr<RawSocket>> clients(count);
  for (auto& client : clients)
    client = std::make_unique<RawSocket>("127.0.0.1", 0, RawSocket::Options{.deferred = true});
  return clients;
}

void connect_and_ask(std::vector<std::unique_ptr<RawSocket>>& clients, std::uint16_t port) {
  for (auto& client : clients) {
    ASSERT_TRUE(client->connect("127.0.0.1", port));
    std::size_t sent = 0;
    ASSERT_TRUE(client->send_all("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n", sent));
  }
}

bool wait_for_connections(tarnwick::http::Server& server, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (server.open_connections() != count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  return server.open_connections() == count;
}

TEST(HttpServerOutOfDescriptors, AcceptingRestsInsteadOfSpinningAndResumesWhenOneIsFree) {
  ServerThread server{test_router(), {}};
  auto held = deferred_clients(6);
  // Room for two more descriptors: the server can accept two connections of six.
  SpareDescriptors spare(2);
  connect_and_ask(held, server.port());
  EXPECT_TRUE(wait_for_connections(server.server(), 2));

  const auto cpu_before = process_cpu();
  std::this_thread::sleep_for(2s);  // the span over which the server's CPU time is taken
  EXPECT_LT(process_cpu() - cpu_before, 200ms) << "accepting spun while out of descriptors";

  // Each pair that is answered and leaves makes room for the next, the limit
  // as low as before.
  for (std::size_t i = 0; i < held.size(); ++i) {
    std::string received;
    EXPECT_TRUE(held[i]->read_until(received, "hello", 5s)) << "client " << i << " not served";
    if (i % 2 == 1) held[i - 1].reset(), held[i].reset();
  }
}

// The sessions that the server's end releases must find every part of the
// server they reach still there, the resting accept's timer among them.
TEST(HttpServerOutOfDescriptors, AServerDestroyedWhileAcceptingRestsClosesEverything) {
  const std::size_t descriptors = open_descriptors();
  auto server = std::make_unique<ServerThread>(test_router(), tarnwick::http::Limits{});
  auto held = deferred_clients(4);
  {
    SpareDescriptors spare(2);
    connect_and_ask(held, server->port());
    ASSERT_TRUE(wait_for_connections(server->server(), 2));
    std::string received;
    ASSERT_TRUE(held[0]->read_until(received, "hello", 5s));
    std::this_thread::sleep_for(300ms);  // accepting has failed, and rests
    server.reset();
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    std::string received;
    EXPECT_TRUE(held[i]->read_to_end(received, 5s)) << "client " << i << " left open";
  }
  held.clear();
  EXPECT_EQ(open_descriptors(), descriptors) << "the server left a descriptor open";
}

}  // namespace
