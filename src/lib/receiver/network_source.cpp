/*
 * Checks a typed host and port, writes a source back as text and spaces out retries. check() trims
 * the input, tests the host with is_address() and is_host_name() and the port with port_number(),
 * then fills in either a problem to show or the source. The functions keep no state, and none
 * looks a name up or opens a connection: a source that passes is well formed, not known to be
 * reachable.
 */
#include "lib/receiver/network_source.h"

#include <arpa/inet.h>

#include <algorithm>

namespace tarnwick::network_source {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// An IPv4 address, or an IPv6 one with the interface of a link-local
// address after a "%" ("fe80::1%wlan0"), which the system's lookup checks.
bool is_address(const std::string& text) {
  // Room for an IPv6 address, the longer of the two; only inet_pton's verdict is used.
  unsigned char bytes[16];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return true;
  const std::size_t percent = text.find('%');
  // A "%" with nothing after it is refused below, so "fe80::1%" is no address.
  const std::string scope = percent == std::string::npos ? "" : text.substr(percent + 1);
  if (percent != std::string::npos &&
      (scope.empty() || !std::all_of(scope.begin(), scope.end(), [](char c) {
         return letter_or_digit(c) || c == '-' || c == '_' || c == '.';
       })))
    return false;
  return inet_pton(AF_INET6, text.substr(0, percent).c_str(), bytes) == 1;
}

// A name of dot-separated labels (RFC 1123): letters, digits and inner
// hyphens, 63 characters each, 253 in all, the last not all digits (else it
// was meant for an IPv4 address and is not one).
bool is_host_name(std::string_view name) {
  // One final dot, as in "gateway.local.", is allowed; "." alone becomes empty and is refused.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  // Declared outside the loop because the last label is judged after it.
  std::string_view label;
  while (!name.empty()) {
    const std::size_t dot = name.find('.');
    label = name.substr(0, dot);
    name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (label.empty() || label.size() > 63 || !letter_or_digit(label.front()) ||
        !letter_or_digit(label.back()))
      return false;
    if (!std::all_of(label.begin(), label.end(),
                     [](char c) { return letter_or_digit(c) || c == '-'; }))
      return false;
    if (dot != std::string_view::npos && name.empty()) return false;  // ".."
  }
  return !std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint16_t> port_number(std::string_view text) {
  // Five digits keep the value within 99999, so it cannot overflow. Leading zeros count: "00080"
  // is 80, "000080" is refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

Checked check(Transport transport, std::string_view host, std::string_view port) {
  Checked checked;
  Source source;
  source.transport = transport;
  // For UDP the host is ignored and source.host is left as it was constructed. For TCP it is
  // judged before the port, so if both are wrong only the host is reported.
  if (transport == Transport::tcp) {
    std::string_view name = trimmed(host);
    // Takes the brackets off "[::1]", which inet_pton does not accept; shown() puts them back.
    // "[]" is left as it is and fails the checks below.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
      name = name.substr(1, name.size() - 2);
    source.host = std::string(name);
    if (source.host.empty()) {
      checked.problem = "Type the TCP server's address or host name.";
      return checked;
    }
    if (!is_address(source.host) && !is_host_name(source.host)) {
      checked.problem = "\"" + std::string(trimmed(host)) +
                        "\" is not a host name or an IP address: type one such as "
                        "192.168.4.1 or gateway.local.";
      return checked;
    }
  }
  const std::optional<std::uint16_t> number = port_number(trimmed(port));
  if (!number) {
    checked.problem = "The port is a number from 1 to 65535 (NMEA 0183's own is 10110).";
    return checked;
  }
  source.port = *number;
  checked.source = std::move(source);
  return checked;
}

std::string shown(const Source& source) {
  const std::string port = std::to_string(source.port);
  if (source.transport == Transport::udp) return "UDP port " + port;
  // Of the hosts check() lets through, only IPv6 addresses hold a colon. The brackets keep the
  // port apart: "[fe80::1%wlan0]:10110".
  if (source.host.find(':') != std::string::npos) return "[" + source.host + "]:" + port;
  return source.host + ":" + port;
}

// Doubles from one second: with `longest` at 30, failures 1 to 6 wait 1, 2, 4, 8, 16 and 30
// seconds. The loop stops on reaching `longest`, so a high count does not go on doubling, and a
// count of 0 waits like 1.
std::chrono::seconds retry_wait(int failures, std::chrono::seconds longest) {
  std::chrono::seconds wait{1};
  for (int i = 1; i < failures && wait < longest; ++i) wait *= 2;
  return std::min(wait, longest);
}

}  // namespace tarnwick::network_source
