#pragma once
// Where the two HTTP servers listen: the feed on the loopback address, the
// phone endpoint on the LAN address, both on the same port.

#include <cstdint>
#include <string>

namespace tarnwick {

// Loopback only: no other machine reaches the feed.
inline constexpr const char* feed_address = "127.0.0.1";
// The TCP port of both servers, the one a mapping application is pointed at.
inline constexpr std::uint16_t http_port = 8888;

// "{address}:8888", as the servers' reports and a client's Host header write it.
inline std::string with_port(const std::string& address) {
  return address + ":" + std::to_string(http_port);
}

}  // namespace tarnwick
