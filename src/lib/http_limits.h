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
  // What a refused client may still send before its connection is closed.
  std::size_t max_drain_bytes = 1024 * 1024;
};

}  // namespace tarnwick::http
