// One connection's request/answer cycle: HEAD, bodies, 100-continue, refusals
// on the header, pipelining, keep-alive and malformed input.
#include "lib/http_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "support/http_client.h"
#include "support/http_fixture.h"

using namespace std::chrono_literals;
using tarnwick::testing::Connection;
using tarnwick::testing::HttpServer;
using tarnwick::testing::request;

namespace {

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

}  // namespace
