#pragma once
// The bounds one HTTP server holds every client to. Each server sets its own
// (see the feed's and the phone endpoint's limits()); these are the defaults.

#include <chrono>
#include <cstddef>

namespace tarnwick::http {

struct Limits {
  std::size_t max_header_bytes = 8 * 1024;
  std::size_t max_body_bytes = 64 * 1024;
  // A request must arrive whole within this time after its first byte is awaited.
  std::chrono::milliseconds request_timeout{10'000};
  // How long an open keep-alive connection may sit idle between requests.
  std::chrono::milliseconds idle_timeout{30'000};
  std::size_t max_connections = 512;
  // After an answer that leaves part of a request body unread (a refusal, say),
  // what the client still sends is read and thrown away before the connection
  // closes: a client that writes its whole body before reading, as phones do,
  // would otherwise meet a reset and never read the answer. The discarding
  // ends once the client has been quiet this long,
  std::chrono::milliseconds discard_quiet{5'000};
  // or this long after it began, whichever comes first.
  std::chrono::milliseconds discard_total{30'000};
};

}  // namespace tarnwick::http
