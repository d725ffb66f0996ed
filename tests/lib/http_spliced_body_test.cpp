// Large bodies leave the server from pages of their own, spliced into the
// socket. These tests hold that path to the same bytes as the small one: whole,
// in order, unchanged while still in flight, and with clients that read slowly
// or walk away; first on a socket pair, then through a server.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lib/http_server.h"
#include "lib/http_spliced_body.h"
#include "support/http_client.h"
#include "support/raw_socket.h"
#include "support/test_server.h"

using namespace std::chrono_literals;
using tarnwick::http::Body;
using tarnwick::http::make_body;
using tarnwick::http::Request;
using tarnwick::http::Response;
using tarnwick::testing::Connection;
using tarnwick::testing::RawSocket;
using tarnwick::testing::ServerThread;

namespace {

// Bytes that show a lost, repeated or misplaced stretch anywhere.
std::string pattern(std::size_t size, unsigned variant) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 4099 + variant) % 251);
  return bytes;
}

// The body /large answers with, swapped whole by the test.
class Current {
 public:
  void set(Body body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
  }
  Body get() const {
    std::lock_guard lock(mutex_);
    return body_;
  }

 private:
  mutable std::mutex mutex_;
  Body body_;
};

tarnwick::http::Router router(const Current& current) {
  tarnwick::http::Router router;
  router.get("/large", [&current](const Request&) {
    Response response;
    response.content_type = "application/octet-stream";
    response.body = current.get();
    return response;
  });
  router.get("/small", [](const Request&) {
    Response response;
    response.body = make_body("small");
    return response;
  });
  return router;
}

std::string header_of(std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// Both ends of a local stream: the sending one non-blocking, as a session's
// socket is, with a small buffer so that writes stop for room.
struct SocketPair {
  SocketPair() {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
    const int small = 16 * 1024;
    setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  }
  ~SocketPair() {
    close(ends[0]);
    close(ends[1]);
  }
  // Calls `send` until it is done, waiting for room between calls, while
  // another thread reads `expected` bytes from the other end.
  std::string exchange(std::size_t expected, const std::function<tarnwick::http::Sent()>& send) {
    std::string got;
    std::thread reader([&] {
      std::string buffer(1 << 16, '\0');
      while (got.size() < expected) {
        const ssize_t n = read(ends[1], buffer.data(), buffer.size());
        if (n <= 0) break;
        got.append(buffer.data(), static_cast<std::size_t>(n));
      }
    });
    for (;;) {
      const tarnwick::http::Sent sent = send();
      if (sent != tarnwick::http::Sent::wait) {
        EXPECT_EQ(sent, tarnwick::http::Sent::all);
        break;
      }
      pollfd room{ends[0], POLLOUT, 0};
      if (poll(&room, 1, 5000) != 1) {
        ADD_FAILURE() << "no room within 5 s";
        break;
      }
    }
    reader.join();
    return got;
  }
  int ends[2] = {-1, -1};
};

TEST(SplicedBody, OnlyLargeBodiesGoOutSplicedAndTheyArriveWhole) {
  tarnwick::http::PageCache cache;
  tarnwick::http::SplicedBody spliced;
  EXPECT_FALSE(spliced.begin(nullptr, cache));
  EXPECT_FALSE(
      spliced.begin(make_body(std::string(tarnwick::http::splice_threshold - 1, 'x')), cache));

  for (unsigned variant : {1u, 2u}) {  // the second replaces the first's pages
    SCOPED_TRACE(variant);
    const Body body = make_body(pattern((3 << 20) + 5, variant));
    ASSERT_TRUE(spliced.begin(body, cache));
    EXPECT_EQ(cache.pages_for(body), cache.pages_for(body)) << "pages made once per body";
    SocketPair pair;
    const std::string got = pair.exchange(body->size(), [&] { return spliced.send(pair.ends[0]); });
    EXPECT_TRUE(got == *body);
  }
}

TEST(SplicedBody, TheGatheredWriteSendsHeaderAndBodyWholeAcrossWaits) {
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n";
  const std::string body = pattern(300'000, 3);
  SocketPair pair;
  std::size_t written = 0;
  const std::string got = pair.exchange(header.size() + body.size(), [&] {
    return tarnwick::http::write_gathered(pair.ends[0], header, body, false, written);
  });
  EXPECT_EQ(written, header.size() + body.size());
  EXPECT_TRUE(got == header + body);
}

constexpr auto get_large = "GET /large HTTP/1.1\r\nHost: x\r\n\r\n";

class LargeBodies : public ::testing::Test {
 protected:
  Current current;
  ServerThread server{router(current)};
};

TEST_F(LargeBodies, ArriveWholeOnKeptAliveAndClosedConnectionsAndWhenReplaced) {
  for (std::size_t size : {std::size_t{64 * 1024}, std::size_t{3 << 20} + 17}) {
    SCOPED_TRACE(size);
    const Body first = make_body(pattern(size, 1));
    const Body second = make_body(pattern(size, 2));
    current.set(first);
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
    current.set(second);
    kept.send(get_large);
    auto after = kept.read();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->body == *second);

    auto once = tarnwick::testing::request(server.port(), "GET", "/large", "x");
    ASSERT_TRUE(once);
    EXPECT_TRUE(once->body == *second);
  }
}

// Once spliced, an answer's pages sit in the client's socket until it reads
// them. Replacing the body and serving the next one in the meantime must leave
// those bytes as they were.
TEST_F(LargeBodies, AnAnswerInFlightKeepsItsBytesWhenTheBodyIsReplaced) {
  const std::size_t size = 100 * 1024;
  const Body first = make_body(pattern(size, 3));
  current.set(first);
  RawSocket waiting("127.0.0.1", server.port(), {.receive_buffer = 400'000});
  ASSERT_TRUE(waiting.connected());
  waiting.send(get_large);
  const std::string expected = header_of(size) + *first;
  ASSERT_TRUE(waiting.wait_queued(expected.size(), 5s)) << "the whole answer is in the socket";

  for (unsigned variant = 4; variant < 8; ++variant) {
    const Body next = make_body(pattern(size, variant));
    current.set(next);
    auto reply = tarnwick::testing::request(server.port(), "GET", "/large", "x");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->body == *next);
  }
  EXPECT_TRUE(waiting.read(expected.size()) == expected);
}

TEST_F(LargeBodies, SlowReadersGetItAllAndClientsThatLeaveMidAnswerCostNothing) {
  const std::size_t size = 4 << 20;
  const Body body = make_body(pattern(size, 9));
  current.set(body);
  const std::string expected = header_of(size) + *body;
  const std::size_t descriptors = open_descriptors();

  {
    RawSocket slow("127.0.0.1", server.port(), {.receive_buffer = 16 * 1024});
    slow.send(get_large);
    std::string got = slow.read(64 * 1024, 4096, 2ms);  // the server must wait for room, often
    got += slow.read(expected.size() - got.size());
    EXPECT_TRUE(got == expected);
  }

  // A reset mid-answer must not raise SIGPIPE (it would end this test) or leave
  // anything open behind.
  for (int i = 0; i < 20; ++i) {
    RawSocket leaving("127.0.0.1", server.port(), {.receive_buffer = 16 * 1024});
    leaving.send(get_large);
    EXPECT_EQ(leaving.read(1000).size(), 1000u);
    leaving.abort();
  }
  auto reply = tarnwick::testing::request(server.port(), "GET", "/large", "x");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->body == *body);
  // Sessions end a moment after their connections close.
  const auto end = std::chrono::steady_clock::now() + 5s;
  while ((server.server().open_connections() > 0 || open_descriptors() != descriptors) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.server().open_connections(), 0u);
  EXPECT_EQ(open_descriptors(), descriptors) << "no socket or pipe is left open";
}

}  // namespace
