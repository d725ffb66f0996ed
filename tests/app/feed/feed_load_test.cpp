// The feed under slow and stalled clients: ordinary requests are still served,
// the time-outs close the slow ones, and the connection cap holds.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/feed/local_server.h"
#include "lib/documents/content.h"
#include "support/http_client.h"
#include "support/raw_socket.h"
#include "support/test_server.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tarnwick::testing::RawSocket;

namespace {

// Enough descriptors for both ends of every connection in this one process.
void raise_descriptor_limit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// A client whose connect completes in the background.
std::unique_ptr<RawSocket> connect_nonblocking(std::uint16_t port) {
  return std::make_unique<RawSocket>("127.0.0.1", port, RawSocket::Options{.nonblocking = true});
}

TEST(FeedLoad, SlowClientsHoldUpNobodyAndAreClosedByTheTimeOut) {
  raise_descriptor_limit();
  const tarnwick::http::Limits limits = tarnwick::local_server::limits();
  tarnwick::testing::ServerThread feed{tarnwick::local_server::make_router(), limits};
  constexpr int slow_count = 500;
  const std::string request = "GET /tarnwick.kml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

  std::vector<std::unique_ptr<RawSocket>> slow;
  for (int i = 0; i < slow_count; ++i) slow.push_back(connect_nonblocking(feed.port()));
  for (const auto& client : slow) ASSERT_TRUE(client->wait_connected(5s));

  // A header byte every two seconds from each, and an ordinary GET every 100 ms
  // from someone else, until the time-out must have closed the slow ones.
  const auto start = Clock::now();
  const auto end = start + limits.request_timeout + 2s;
  std::size_t sent = 0, answered = 0, asked = 0, most_open = 0;
  Clock::duration slowest = {};
  auto next_trickle = start;
  while (Clock::now() < end) {
    if (Clock::now() >= next_trickle && sent < request.size()) {
      for (const auto& client : slow) client->send(request.substr(sent, 1));
      ++sent;
      next_trickle += 2s;
    }
    const auto asked_at = Clock::now();
    auto reply = tarnwick::testing::request(feed.port(), "GET", "/tarnwick.kml");
    ++asked;
    if (reply && reply->status == 200 && reply->body == *tarnwick::content::take()) ++answered;
    slowest = std::max(slowest, Clock::now() - asked_at);
    most_open = std::max(most_open, feed.server().open_connections());
    std::this_thread::sleep_for(100ms);
  }

  EXPECT_EQ(answered, asked) << "every ordinary request is answered, whole";
  EXPECT_LE(most_open, limits.max_connections);
  int still_open = 0;
  for (const auto& client : slow) still_open += client->closed_by_server() ? 0 : 1;
  EXPECT_EQ(still_open, 0) << "the request time-out closes a client that trickles its header";
  EXPECT_EQ(feed.server().open_connections(), 0u);
  // The delay the slow clients cost an ordinary request, for the record.
  ::testing::Test::RecordProperty(
      "slowest_ordinary_get_us",
      std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(slowest).count()));
}

TEST(FeedLoad, TheCapHoldsAgainstAFloodAndNewClientsAreStillServed) {
  raise_descriptor_limit();
  tarnwick::http::Limits limits = tarnwick::local_server::limits();
  limits.max_connections = 64;
  tarnwick::testing::ServerThread feed{tarnwick::local_server::make_router(), limits};

  std::vector<std::unique_ptr<RawSocket>> flood;
  for (int i = 0; i < 300; ++i) {
    flood.push_back(connect_nonblocking(feed.port()));
    flood.back()->send("G");
  }
  for (int i = 0; i < 20; ++i) {
    auto reply = tarnwick::testing::request(feed.port(), "GET", "/marker.png");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
    EXPECT_LE(feed.server().open_connections(), limits.max_connections);
  }
}

}  // namespace
