/*
 * Checks how typed text becomes a network source, how a source is shown, and how long to wait
 * between attempts to connect. check takes the transport, host and port as typed and gives either
 * a source or a message for the user; shown turns a source back into text. retry_wait is tested
 * apart, on the number of failures and a longest wait.
 */
#include "lib/receiver/network_source.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::network_source {
namespace {

using namespace std::chrono_literals;

TEST(NetworkSource, TakesWhatNamesAServerOrAPortAndTellsWhatIsWrongElse) {
  const std::string bad_port = "The port is a number from 1 to 65535 (NMEA 0183's own is 10110).";
  // Spaces around host and port are trimmed, and brackets around an IPv6 address are taken off.
  // UDP listens on a port only, so its host is neither checked nor kept: text with spaces passes
  // and the source holds an empty host. 0010110 is refused although its value, 10110, is in range.
  const struct {
    Transport transport;
    std::string host, port;
    std::optional<Source> source;
    std::string problem;
  } cases[] = {
      {Transport::tcp, "192.168.4.1", "10110", Source{Transport::tcp, "192.168.4.1", 10110}, ""},
      {Transport::tcp, " gateway.local ", " 2000 ", Source{Transport::tcp, "gateway.local", 2000},
       ""},
      {Transport::tcp, "[fe80::1%wlan0]", "1", Source{Transport::tcp, "fe80::1%wlan0", 1}, ""},
      {Transport::tcp, "::1", "65535", Source{Transport::tcp, "::1", 65535}, ""},
      {Transport::tcp, "boat-mux", "10110", Source{Transport::tcp, "boat-mux", 10110}, ""},
      {Transport::udp, "ignored for UDP", "10110", Source{Transport::udp, "", 10110}, ""},
      {Transport::tcp, "", "10110", std::nullopt, "Type the TCP server's address or host name."},
      {Transport::tcp, "  ", "10110", std::nullopt, "Type the TCP server's address or host name."},
      {Transport::tcp, "192.168.1.300", "10110", std::nullopt,
       "\"192.168.1.300\" is not a host name or an IP address: type one such as 192.168.4.1 or "
       "gateway.local."},
      {Transport::tcp, "my boat", "10110", std::nullopt,
       "\"my boat\" is not a host name or an IP address: type one such as 192.168.4.1 or "
       "gateway.local."},
      {Transport::tcp, "-x.local", "1", std::nullopt,
       "\"-x.local\" is not a host name or an IP address: type one such as 192.168.4.1 or "
       "gateway.local."},
      {Transport::tcp, "a..b", "1", std::nullopt,
       "\"a..b\" is not a host name or an IP address: type one such as 192.168.4.1 or "
       "gateway.local."},
      {Transport::tcp, "$(reboot)", "1", std::nullopt,
       "\"$(reboot)\" is not a host name or an IP address: type one such as 192.168.4.1 or "
       "gateway.local."},
      {Transport::tcp, "host", "", std::nullopt, bad_port},
      {Transport::tcp, "host", "0", std::nullopt, bad_port},
      {Transport::tcp, "host", "65536", std::nullopt, bad_port},
      {Transport::udp, "", "-1", std::nullopt, bad_port},
      {Transport::udp, "", "10110x", std::nullopt, bad_port},
      {Transport::udp, "", "0010110", std::nullopt, bad_port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " / " + c.port);
    const Checked checked = check(c.transport, c.host, c.port);
    // Either a source comes with an empty problem or no source comes with the full message, so
    // both are compared in each case.
    EXPECT_EQ(checked.source, c.source);
    EXPECT_EQ(checked.problem, c.problem);
  }
}

// The brackets around an IPv6 address keep its own colons apart from the one before the port.
TEST(NetworkSource, ShowsEachSourceAsAnAddressAndPort) {
  EXPECT_EQ(shown({Transport::tcp, "192.168.4.1", 10110}), "192.168.4.1:10110");
  EXPECT_EQ(shown({Transport::tcp, "fe80::1", 2000}), "[fe80::1]:2000");
  EXPECT_EQ(shown({Transport::udp, "", 10110}), "UDP port 10110");
}

TEST(NetworkSource, WaitsDoubleUpToTheLongest) {
  // The sixth wait would be 32 s and is cut to the longest, 30 s, where it stays.
  const std::chrono::seconds expected[] = {1s, 2s, 4s, 8s, 16s, 30s, 30s};
  for (int failures = 1; failures <= 7; ++failures)
    EXPECT_EQ(retry_wait(failures, 30s), expected[failures - 1]) << failures;
  // Doubling a thousand times would overflow any integer type, so the growth has to end at the
  // longest wait.
  EXPECT_EQ(retry_wait(1000, 2s), 2s);
}

}  // namespace
}  // namespace tarnwick::network_source
