// One connection's request/answer cycle: HEAD, bodies, 100-continue, refusals
// on the header, pipelining, keep-alive and malformed input; large answers to
// slow, leaving and pipelining clients; the discarding of a refused body.
#include "lib/http/http_session.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/http_client.h"
#include "support/http_fixture.h"
#include "support/raw_socket.h"
#include "support/test_server.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tarnwick::testing::Connection;
using tarnwick::testing::HttpServer;
using tarnwick::testing::open_descriptors;
using tarnwick::testing::RawSocket;
using tarnwick::testing::request;
using tarnwick::testing::ServerThread;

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
  // In two reads: the client is told to go on once, not for each part.
  connection.send("ab");
  std::this_thread::sleep_for(50ms);
  connection.send("c");
  auto reply = connection.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200u);
  EXPECT_EQ(reply->body, "abc");
}

TEST_F(HttpServer, RefusedRequestsAreAnsweredBeforeTheirBodyIsRead) {
  // Neither body is ever sent: the answer must come from the header alone.
  for (auto [bytes, status] :
       {std::pair{"POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 900\r\n\r\n", 404u},
        {"POST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 900\r\nExpect: 100-continue\r\n\r\n",
         405u}}) {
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
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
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

// The absolute form of a target names the path to serve (the router's table
// has the rest of the framing); an HTTP/1.1 request without a Host field, any
// request with two or with one that names no host, is refused on its header,
// and the connection closed.
TEST_F(HttpServer, TargetsAndHostFieldsAreFramedAsHttp11Says) {
  struct Case {
    const char* bytes;
    unsigned status;
    const char* body;
  } cases[] = {
      {"GET http://127.0.0.1:8888/path?q HTTP/1.1\r\nHost: 127.0.0.1:8888\r\n\r\n", 200, "/path"},
      {"GET HTTP://x/hello HTTP/1.0\r\n\r\n", 200, "hello"},
      {"GET /hello HTTP/1.0\r\n\r\n", 200, "hello"},
      {"GET /hello HTTP/1.1\r\n\r\n", 400, "Bad Request\n"},
      {"GET /hello HTTP/1.1\r\nHost: x\r\nHost: evil.example\r\n\r\n", 400, "Bad Request\n"},
      {"GET /hello HTTP/1.0\r\nHost: x\r\nhost: x\r\n\r\n", 400, "Bad Request\n"},
      {"GET /hello HTTP/1.1\r\nHost: user@x\r\n\r\n", 400, "Bad Request\n"},
      {"GET /hello HTTP/1.0\r\nHost: x/y\r\n\r\n", 400, "Bad Request\n"},
      {"GET /hello HTTP/1.1\r\nHost: [::1]:8888\r\n\r\n", 200, "hello"},
      // The body is never sent: the refusal comes from the header alone.
      {"POST /echo HTTP/1.1\r\nHost: x\r\nHost: y\r\nContent-Length: 900\r\n\r\n", 400,
       "Bad Request\n"},
      {"POST /echo HTTP/1.1\r\nHost: a b\r\nContent-Length: 900\r\n\r\n", 400, "Bad Request\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Connection connection(server.port());
    connection.send(c.bytes);
    auto reply = connection.read(false, 1s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    if (c.status == 400) {
      EXPECT_TRUE(connection.closed_by_server(3s));
    }
  }
}

// Bytes that show a lost, repeated or misplaced stretch anywhere.
std::string pattern(std::size_t size, unsigned variant) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 4099 + variant) % 251);
  return bytes;
}

// Answers far larger than a socket's buffer: they go out across many waits for
// room, and the body they were taken from may be replaced meanwhile.
class LargeBodies : public ::testing::Test {
 protected:
  static constexpr auto get_large = "GET /large HTTP/1.1\r\nHost: x\r\n\r\n";

  static std::string header_of(std::size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
  }

  // The body that /large answers with, swapped whole by the test.
  void set(tarnwick::http::Body body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
  }

  tarnwick::http::Router router() {
    tarnwick::http::Router router;
    router.add(tarnwick::http::Method::get, "/large", [this](const tarnwick::http::Request&) {
      tarnwick::http::Response response;
      response.content_type = "application/octet-stream";
      std::lock_guard lock(mutex_);
      response.body = body_;
      return response;
    });
    router.add(tarnwick::http::Method::get, "/small",
               [](const tarnwick::http::Request&) { return tarnwick::testing::text("small"); });
    return router;
  }

  // A client may wait, reading nothing, while others take several answers of
  // megabytes: on a loaded machine, under a sanitizer, that can outlast the
  // default 10 s the server gives a client to take its answer.
  static tarnwick::http::Limits patient() {
    tarnwick::http::Limits limits;
    limits.request_timeout = std::chrono::seconds(60);
    return limits;
  }

  std::mutex mutex_;
  tarnwick::http::Body body_;
  ServerThread server{router(), patient()};
};

TEST_F(LargeBodies, ArriveWholeOnKeptAliveAndClosedConnectionsAndWhenReplaced) {
  using tarnwick::http::make_body;
  for (std::size_t size : {std::size_t{64 * 1024}, std::size_t{3 << 20} + 17}) {
    SCOPED_TRACE(size);
    const auto first = make_body(pattern(size, 1));
    const auto second = make_body(pattern(size, 2));
    set(first);
    Connection kept(server.port());
    for (int i = 0; i < 2; ++i) {
      kept.send(get_large);
      auto reply = kept.read();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->header("content-length"), std::to_string(size));
      EXPECT_TRUE(reply->body == *first);
    }
    // Pipelined between small answers and a HEAD, each answer stays in its place.
    kept.send(std::string(get_large) + "GET /small HTTP/1.1\r\nHost: x\r\n\r\n" +
              "HEAD /large HTTP/1.1\r\nHost: x\r\n\r\n" + get_large);
    auto large = kept.read();
    auto small = kept.read();
    auto head = kept.read(true);
    ASSERT_TRUE(large && small && head);
    EXPECT_TRUE(large->body == *first);
    EXPECT_EQ(small->body, "small");
    EXPECT_EQ(head->header("content-length"), std::to_string(size));
    auto last = kept.read();
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->body == *first);
    set(second);
    kept.send(get_large);
    auto after = kept.read();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->body == *second);

    auto once = request(server.port(), "GET", "/large", "x");
    ASSERT_TRUE(once);
    EXPECT_TRUE(once->body == *second);
  }
}

// An answer only partly written when its body is replaced, and the next ones
// served, keeps the bytes it began with: the session holds the body until
// the last byte is out.
TEST_F(LargeBodies, AnAnswerInFlightKeepsItsBytesWhenTheBodyIsReplaced) {
  using tarnwick::http::make_body;
  // Well past what the server's socket and the client's together take.
  const std::size_t size = 8 << 20;
  const std::string expected = header_of(size) + pattern(size, 3);
  set(make_body(pattern(size, 3)));
  RawSocket waiting("127.0.0.1", server.port(), {.receive_buffer = 16 * 1024});
  ASSERT_TRUE(waiting.connected());
  waiting.send(get_large);
  ASSERT_TRUE(waiting.wait_queued(1000, 5s)) << "the answer has begun";

  for (unsigned variant = 4; variant < 8; ++variant) {
    const auto next = make_body(pattern(size, variant));
    set(next);
    auto reply = request(server.port(), "GET", "/large", "x");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->body == *next);
  }
  EXPECT_TRUE(waiting.read(expected.size()) == expected);
}

TEST_F(LargeBodies, SlowReadersGetItAllAndClientsThatLeaveMidAnswerCostNothing) {
  const std::size_t size = 4 << 20;
  const auto body = tarnwick::http::make_body(pattern(size, 9));
  set(body);
  const std::string expected = header_of(size) + *body;
  const std::size_t descriptors = open_descriptors();

  {
    RawSocket slow("127.0.0.1", server.port(), {.receive_buffer = 16 * 1024});
    slow.send(get_large);
    std::string got = slow.read(64 * 1024, 4096, 2ms);  // the server must wait for room, often
    got += slow.read(expected.size() - got.size());
    EXPECT_TRUE(got == expected);
  }

  // A reset mid-answer must not raise SIGPIPE (it would end this test with
  // status 141) or leave anything open behind. A client that half-closes first
  // is the one whose reset makes the server's next write fail with EPIPE; the
  // pause lets the server take the FIN before the reset comes.
  for (int i = 0; i < 20; ++i) {
    const bool half_closed = i % 2 == 1;
    SCOPED_TRACE(half_closed ? "half-closed, then reset" : "reset");
    RawSocket leaving("127.0.0.1", server.port(), {.receive_buffer = 16 * 1024});
    leaving.send(get_large);
    EXPECT_EQ(leaving.read(1000).size(), 1000u);
    if (half_closed) {
      ::shutdown(leaving.fd(), SHUT_WR);
      std::this_thread::sleep_for(20ms);
    }
    leaving.abort();
  }
  auto reply = request(server.port(), "GET", "/large", "x");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->body == *body);
  // Sessions end a moment after their connections close.
  const auto end = Clock::now() + 5s;
  while ((server.server().open_connections() > 0 || open_descriptors() != descriptors) &&
         Clock::now() < end)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.server().open_connections(), 0u);
  EXPECT_EQ(open_descriptors(), descriptors) << "no socket is left open";
}

// Small answers, pipelined to a client that reads slowly into a small buffer,
// well past what the server's socket buffer holds at its largest: it fills
// again and again, most often in the middle of a header, and every answer
// must go on from the byte where the last write stopped.
TEST_F(LargeBodies, PipelinedSmallAnswersToASlowReaderArriveByteForByte) {
  constexpr int count = 150'000;
  const std::string get_small = "GET /small HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nsmall";
  std::string burst;
  std::string expected;
  for (int i = 0; i < count; ++i) {
    burst += get_small;
    expected += answer;
  }
  RawSocket slow("127.0.0.1", server.port(), {.receive_buffer = 4 * 1024});
  ASSERT_TRUE(slow.connected());
  // The server stops reading while its answers wait for room: the requests
  // go out from a thread of their own.
  std::thread sender([&] {
    std::size_t sent = 0;
    slow.send_all(burst, sent);
  });
  const std::string got = slow.read(expected.size(), 1024, 100us);
  sender.join();
  ASSERT_EQ(got.size(), expected.size());
  const auto differs = std::mismatch(got.begin(), got.end(), expected.begin()).first;
  EXPECT_TRUE(got == expected) << "first difference at byte " << (differs - got.begin());
}

// Refusals must reach a client that writes its whole body before it reads.
class Discarding : public ::testing::Test {
 protected:
  static constexpr std::size_t mebibyte = 1024 * 1024;

  static tarnwick::http::Limits limits() {
    tarnwick::http::Limits limits;
    limits.max_body_bytes = 16 * mebibyte;
    limits.discard_quiet = 1s;
    limits.discard_total = 3s;
    limits.max_connections = 8;
    return limits;
  }

  tarnwick::http::Router router() {
    tarnwick::http::Router router;
    router.add(tarnwick::http::Method::post, "/document",
               [this](const tarnwick::http::Request& request) {
                 ++posts;
                 return tarnwick::testing::text(std::to_string(request.body.size()));
               });
    router.add(tarnwick::http::Method::get, "/hello",
               [](const tarnwick::http::Request&) { return tarnwick::testing::text("hello"); });
    return router;
  }

  static std::string post_header(const std::string& path, std::size_t length) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
  }

  // Writes the whole request before reading a byte, as phones do; false when
  // the server reset the connection on the way.
  static bool send_whole(RawSocket& client, const std::string& bytes) {
    std::size_t sent = 0;
    return client.send_all(bytes, sent);
  }

  static unsigned status_of(const std::string& received) {
    return received.rfind("HTTP/1.", 0) == 0 && received.size() >= 12
               ? static_cast<unsigned>(std::stoul(received.substr(9, 3)))
               : 0;
  }

  std::atomic<int> posts{0};
  ServerThread server{router(), limits()};
};

TEST_F(Discarding, AClientThatWritesItsWholeBodyFirstReadsTheRefusal) {
  struct Case {
    const char* what;
    std::string path;
    std::size_t length;
    unsigned status;
  } cases[] = {
      {"a body over the limit", "/document", 17 * mebibyte, 413},
      {"a body for a path that is not there", "/elsewhere", 4 * mebibyte, 404},
      {"a method the path does not take", "/hello", 4 * mebibyte, 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawSocket client("127.0.0.1", server.port());
    EXPECT_TRUE(send_whole(client, post_header(c.path, c.length) + std::string(c.length, 'k')))
        << "the server reset the connection while the body was still going out";
    std::string received;
    EXPECT_TRUE(client.read_to_end(received, 10s));
    EXPECT_EQ(status_of(received), c.status) << received.substr(0, 80);
  }
  EXPECT_EQ(posts.load(), 0) << "a refused body reached the handler";
  RawSocket accepted("127.0.0.1", server.port());
  ASSERT_TRUE(send_whole(accepted,
                         post_header("/document", 4 * mebibyte) + std::string(4 * mebibyte, 'k')));
  std::string received;
  EXPECT_TRUE(accepted.read_until(received, "4194304", 10s));
  EXPECT_EQ(status_of(received), 200u);
  EXPECT_EQ(posts.load(), 1);
}

// The server's FIN comes with the answer; the close only once the client has
// been quiet for the bound, which the sweep keeps to within a quarter second.
TEST_F(Discarding, AClientThatStopsMidBodyIsClosedOnceItHasBeenQuietLongEnough) {
  const auto quiet = limits().discard_quiet;
  ASSERT_LT(quiet + 1s, limits().discard_total) << "the total bound would hide the quiet one";
  RawSocket stopped("127.0.0.1", server.port());
  ASSERT_TRUE(
      send_whole(stopped, post_header("/elsewhere", 4 * mebibyte) + std::string(1000, 'k')));
  const auto stopped_at = Clock::now();
  std::string received;
  EXPECT_TRUE(stopped.read_to_end(received, 5s));
  EXPECT_EQ(status_of(received), 404u);

  std::this_thread::sleep_until(stopped_at + quiet * 7 / 10);
  EXPECT_EQ(server.server().open_connections(), 1u) << "closed before the client went quiet";
  while (server.server().open_connections() > 0 && Clock::now() < stopped_at + quiet + 1s)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.server().open_connections(), 0u) << "not closed once the client went quiet";
  // Closed, not just ended for writing: what the client sends now meets a reset.
  std::size_t sent = 0;
  bool taken = true;
  for (int i = 0; i < 50 && taken; ++i) {
    taken = stopped.send_all("k", sent);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(taken) << "the server still takes the body";
}

// A connection whose last answer is out is closed at once, unless the client
// still sends; one that throws a body away is closed at the client's end of
// stream. Half the quiet bound tells either from a wait for the client to go
// quiet, and leaves the sweep time to spare.
TEST_F(Discarding, TheLastAnswerOrTheClientsEndOfStreamClosesTheConnection) {
  struct Case {
    const char* what;
    std::string request;
    bool hang_up;  // the client ends its side of the stream once its request is out
    unsigned status;
  } cases[] = {
      {"an HTTP/1.0 answer", "GET /hello HTTP/1.0\r\n\r\n", false, 200},
      {"a refused 4 MiB post",
       post_header("/elsewhere", 4 * mebibyte) + std::string(4 * mebibyte, 'k'), true, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawSocket client("127.0.0.1", server.port());
    ASSERT_TRUE(send_whole(client, c.request));
    if (c.hang_up) ::shutdown(client.fd(), SHUT_WR);
    std::string received;
    EXPECT_TRUE(client.read_to_end(received, 10s));
    const auto read_at = Clock::now();
    EXPECT_EQ(status_of(received), c.status) << received.substr(0, 80);
    while (server.server().open_connections() > 0 &&
           Clock::now() < read_at + limits().discard_quiet / 2)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.server().open_connections(), 0u);
  }
}

TEST_F(Discarding, AClientThatNeverGoesQuietIsClosedAtTheTotalBound) {
  RawSocket trickling("127.0.0.1", server.port());
  ASSERT_TRUE(send_whole(trickling, post_header("/elsewhere", 4 * mebibyte)));
  const auto start = Clock::now();
  std::atomic<bool> trickled_on{false};
  std::thread trickle([&] {
    while (Clock::now() - start < 10s) {
      if (!send_whole(trickling, "k")) return;
      std::this_thread::sleep_for(200ms);
    }
    trickled_on = true;
  });
  std::string received;
  trickling.read_until(received, "Not Found", 5s);
  EXPECT_EQ(status_of(received), 404u);
  trickle.join();
  EXPECT_FALSE(trickled_on.load()) << "the total bound did not end a client that never goes quiet";
  EXPECT_LT(Clock::now() - start, 8s);
}

// At the cap, the connections that only throw away a refused body make way
// before a kept-alive one that waits for its next request.
TEST_F(Discarding, AFloodOfRefusedClientsCannotKeepNewClientsOut) {
  Connection kept(server.port());
  kept.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(kept.read());
  std::vector<std::unique_ptr<RawSocket>> flood;
  for (int i = 0; i < 32; ++i) {
    flood.push_back(std::make_unique<RawSocket>("127.0.0.1", server.port()));
    ASSERT_TRUE(send_whole(*flood.back(), post_header("/elsewhere", 4 * mebibyte) + "kkkk"));
  }
  for (int i = 0; i < 5; ++i) {
    auto reply = request(server.port(), "GET", "/hello");
    ASSERT_TRUE(reply) << "a new client was kept out";
    EXPECT_EQ(reply->body, "hello");
  }
  EXPECT_LE(server.server().open_connections(), limits().max_connections);
  kept.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  auto again = kept.read();
  ASSERT_TRUE(again) << "the kept-alive client was closed before the discarding ones";
  EXPECT_EQ(again->body, "hello");
}

}  // namespace
