// The listener: routes answered end to end, the connection cap, the deadline
// sweep and the bind.
#include "lib/http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/http_fixture.h"
#include "support/http_routes.h"
#include "support/test_server.h"

using namespace std::chrono_literals;
using tarnwick::testing::Connection;
using tarnwick::testing::HttpServer;
using tarnwick::testing::request;
using tarnwick::testing::ServerThread;
using tarnwick::testing::test_router;

namespace {

TEST_F(HttpServer, RoutesAnswerByExactPathAndMethod) {
  struct Case {
    const char* method;
    const char* path;
    unsigned status;
    const char* body;
    const char* allow;
  } cases[] = {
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

TEST_F(HttpServer, AtTheCapTheLongestIdleConnectionMakesWayForANewOne) {
  std::vector<std::unique_ptr<Connection>> held;
  for (int i = 0; i < 8; ++i) {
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
  EXPECT_LE(server.server().open_connections(), 8u);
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

}  // namespace
