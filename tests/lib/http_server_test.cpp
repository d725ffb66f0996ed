#include "lib/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "http_client.h"
#include "test_server.h"

using namespace std::chrono_literals;
using tarnwick::http::Request;
using tarnwick::http::Response;
using tarnwick::testing::Connection;
using tarnwick::testing::request;
using tarnwick::testing::ServerThread;

namespace {

Response text(std::string body) {
  Response r;
  r.content_type = "text/plain";
  r.body = tarnwick::http::make_body(std::move(body));
  return r;
}

tarnwick::http::Router test_router() {
  tarnwick::http::Router router;
  router.get("/hello", [](const Request&) { return text("hello"); });
  router.get("/path", [](const Request& r) { return text(std::string(r.path)); });
  router.post("/echo", [](const Request& r) { return text(std::string(r.body)); });
  router.get("/fail", [](const Request&) -> Response { throw std::runtime_error("broken"); });
  return router;
}

tarnwick::http::Limits small_limits() {
  tarnwick::http::Limits limits;
  limits.max_header_bytes = 1024;
  limits.max_body_bytes = 1024;
  limits.request_timeout = 1500ms;
  limits.idle_timeout = 1500ms;
  limits.max_connections = 8;
  return limits;
}

class HttpServer : public ::testing::Test {
 protected:
  ServerThread server{test_router(), small_limits()};
};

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

TEST_F(HttpServer, HeadGivesTheHeadersOfGetWithoutTheBody) {
  Connection connection(server.port());
  connection.send("HEAD /hello HTTP/1.1\r\nHost: x\r\n\r\nGET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  auto head = connection.read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200u);
  EXPECT_EQ(head->header("content-length"), "5");
  EXPECT_EQ(head->header("content-type"), "text/plain");
  EXPECT_EQ(head->body, "");
  // Had the HEAD answer carried a body, this would read it as a broken response.
  auto get = connection.read();
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, "hello");
}

TEST_F(HttpServer, PostBodyReachesTheHandler) {
  auto reply = request(server.port(), "POST", "/echo", "x", "some <b>body</b>");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "some <b>body</b>");
}

TEST_F(HttpServer, ExpectContinueIsAnswered) {
  Connection connection(server.port());
  connection.send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  auto interim = connection.read(true);
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100u);
  connection.send("abc");
  auto reply = connection.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "abc");
}

TEST_F(HttpServer, RefusedRequestsAreAnsweredBeforeTheirBodyIsRead) {
  // Neither body is ever sent: the answer must come from the header alone.
  for (auto [bytes, status] :
       {std::pair{"POST /nowhere HTTP/1.1\r\nContent-Length: 900\r\n\r\n", 404u},
        {"POST /hello HTTP/1.1\r\nContent-Length: 900\r\nExpect: 100-continue\r\n\r\n", 405u}}) {
    SCOPED_TRACE(bytes);
    Connection connection(server.port());
    connection.send(bytes);
    auto reply = connection.read(false, 1s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, status) << "no 100 Continue for a refused request";
    EXPECT_TRUE(connection.closed_by_server(3s));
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

TEST_F(HttpServer, PipelinedRequestsAreAnsweredInOrder) {
  Connection connection(server.port());
  std::string burst;
  for (const char* path : {"/path?1", "/hello", "/nowhere", "/path"})
    burst += std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
  connection.send(burst);
  for (auto [status, body] :
       {std::pair{200u, "/path"}, {200u, "hello"}, {404u, "Not Found\n"}, {200u, "/path"}}) {
    auto reply = connection.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, status);
    EXPECT_EQ(reply->body, body);
  }
}

TEST_F(HttpServer, KeepAliveAndHttp10) {
  Connection keep(server.port());
  for (int i = 0; i < 3; ++i) {
    keep.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    auto reply = keep.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hello");
  }
  Connection old(server.port());
  old.send("GET /hello HTTP/1.0\r\n\r\n");
  auto reply = old.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "hello");
  EXPECT_TRUE(old.closed_by_server(1s));
}

TEST_F(HttpServer, OversizedAndMalformedRequestsAreRefused) {
  struct Case {
    std::string bytes;
    unsigned status;
  } cases[] = {
      {"GET /hello HTTP/1.1\r\nX-Big: " + std::string(4096, 'a') + "\r\n\r\n", 431},
      {"POST /echo HTTP/1.1\r\nContent-Length: 100000\r\n\r\n", 413},
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"GARBAGE\r\n\r\n", 400},
      {std::string("\x16\x03\x01\x02\x00\x01\x00", 7) + "\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Connection connection(server.port());
    connection.send(c.bytes);
    auto reply = connection.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_TRUE(connection.closed_by_server(3s));
  }
  auto after = request(server.port(), "GET", "/hello");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200u);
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

TEST(ConstantTimeEqual, ComparesWholeStrings) {
  using tarnwick::http::constant_time_equal;
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("/abc", "/abc"));
  EXPECT_FALSE(constant_time_equal("/abc", "/abd"));
  EXPECT_FALSE(constant_time_equal("/abc", "/ab"));
  EXPECT_FALSE(constant_time_equal("xbc", "abc"));
}

}  // namespace
