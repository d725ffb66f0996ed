#pragma once
// NMEA 0183 from the network, as the user names it: a TCP server to connect
// to (a boat's Wi-Fi multiplexer, a phone's forwarder), or a UDP port to
// listen on for what such devices send or broadcast. What the user typed is
// checked here, with the words that tell them what is wrong.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::network_source {

enum class Transport { tcp, udp };

struct Source {
  Transport transport = Transport::tcp;
  std::string host;  // a TCP server's name or address, without brackets; empty for UDP
  std::uint16_t port = 0;
  bool operator==(const Source&) const = default;
};

// IANA's port for NMEA 0183 over the network ("nmea-0183"), TCP and UDP.
inline constexpr std::uint16_t nmea_port = 10110;

// The source, or what is wrong with what was typed.
struct Checked {
  std::optional<Source> source;
  std::string problem;
};

// `host` (ignored for UDP) and `port` as the user typed them; spaces around
// either are no fault. A host is an IPv4 or IPv6 address (the latter in
// brackets or not) or a host name of letters, digits, hyphens and dots.
Checked check(Transport transport, std::string_view host, std::string_view port);

// How the source is shown: "192.168.4.1:10110", "[fe80::1]:2000", "UDP port 10110".
std::string shown(const Source& source);

// How long a worker waits before its next try after `failures` failed ones
// in a row (1 on): doubling from 1 s up to `longest`.
std::chrono::seconds retry_wait(int failures, std::chrono::seconds longest);

}  // namespace tarnwick::network_source
