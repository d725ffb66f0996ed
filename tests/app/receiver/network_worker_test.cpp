/*
 * Runs the network worker against real loopback sockets and checks the messages, error boxes and
 * feed document that result. A source is run under a pick, and the next call of picks::next() must
 * silence that worker, whether it is receiving datagrams or waiting to connect again. Each test
 * therefore lets the worker show its normal behaviour first, then makes another pick and watches
 * for a while that nothing more arrives.
 */
#include "app/receiver/network_worker.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <chrono>
#include <string>
#include <vector>

#include "app/receiver/picks.h"
#include "app/windows/intercom.h"
#include "app/windows/window.h"
#include "lib/documents/content.h"
#include "support/nmea_sentence.h"
#include "support/utc_day.h"
#include "support/worker_fixture.h"

namespace tarnwick::network_worker {
namespace {

using namespace std::chrono_literals;
using network_source::Source;
using network_source::Transport;
using testing::nmea_sentence;

// Taken once, so the dates in the sentences and in the expected times agree even if midnight
// passes during the run.
const testing::Day today = testing::utc_day();

// `time` is hhmmss.ss and `lat` is ddmm.mmmmm: 5130.77402 is 51 degrees and 30.77402 minutes,
// about 51.5129003. The longitude stays the same throughout.
std::string rmc(const std::string& time, const std::string& lat) {
  return nmea_sentence("GNRMC," + time + ",A," + lat + ",N,00005.23591,W,0.012,," + today.ddmmyy +
                       ",,,A,V");
}

// A UDP socket of its own, bound to an address of this network namespace's
// loopback, so that each sender is another peer.
class Sender {
 public:
  // The port is left at 0, so the system picks a free one; the address alone is chosen, to set one
  // sender apart from another.
  explicit Sender(const char* address) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in self{};
    self.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &self.sin_addr);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
  }
  ~Sender() { ::close(fd_); }
  void send(const std::string& datagram, std::uint16_t port) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to),
              static_cast<ssize_t>(datagram.size()));
  }

 private:
  int fd_;
};

using NetworkWorkerTest = testing::WorkerFixture;

TEST_F(NetworkWorkerTest, UdpKeepsEachSendersLinesApartAndStopsServingAtTheNextPick) {
  const picks::Pick pick = picks::next();
  run(Source{Transport::udp, "", network_source::nmea_port}, pick, intercom);
  // A datagram sent before the worker has bound its port would be lost, so nothing is sent until
  // it says it is connected.
  ASSERT_TRUE(pump_until([&] { return count("Connected") == 1; }));
  // The host is empty, which leaves nothing between the slashes and the port.
  EXPECT_EQ(text_of(sent[0].content), "udp://:10110");

  // One sender's sentence cut across two datagrams, another's whole between them.
  const Sender a("127.0.0.2"), b("127.0.0.3");
  const std::string first = rmc("100000.00", "5130.77402");
  a.send(first.substr(0, 30), network_source::nmea_port);
  // The second line is no position sentence and must add no update: two are expected in all.
  b.send(rmc("100001.00", "5130.77415") + "!AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhgvL289?,0*26\r\n",
         network_source::nmea_port);
  a.send(first.substr(30), network_source::nmea_port);
  ASSERT_TRUE(pump_until([&] { return count("LocationUpdate") == 2; }));
  std::vector<std::string> times;
  for (const Message& m : sent)
    if (m.purpose == "LocationUpdate") times.push_back(std::get<Location>(m.content).time);
  // In order of completion, not of fix time: b's sentence is whole at once, a's only when its
  // second datagram comes. Mixing the senders' bytes would have spoiled a's.
  EXPECT_EQ(times, (std::vector<std::string>{today.iso + " 10:00:01.00 UTC",
                                             today.iso + " 10:00:00.00 UTC"}));
  const std::string served = *content::take();

  // Another pick: nothing more of this worker's reaches the feed or the window.
  picks::next();
  intercom.clear();
  const std::size_t before = sent.size();
  for (int i = 0; i < 5; ++i) {
    // A latitude not sent before, so a document made from it would differ from `served`. Five
    // sends over about a second give a late worker several chances to show itself.
    a.send(rmc("100002.00", "5130.77500"), network_source::nmea_port);
    pump_until([] { return false; }, 200ms);
  }
  EXPECT_EQ(*content::take(), served);
  EXPECT_EQ(sent.size(), before);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(NetworkWorkerTest, ARefusedServerIsTriedAgainLaterEachTimeUntilTheNextPick) {
  // Nothing listens on the port: each try is refused at once.
  const picks::Pick pick = picks::next();
  run(Source{Transport::tcp, "127.0.0.1", 9}, pick, intercom);
  ASSERT_TRUE(pump_until([&] { return count("Waiting") == 2; }, 15s));
  const std::string refused =
      "Not connected: the server refused the connection (nothing listens on that port); "
      "trying 127.0.0.1:9 again in ";
  std::vector<std::string> seen;
  for (const Message& m : sent) seen.push_back(m.purpose + " " + text_of(m.content));
  // The loss is reported once, though no connection was ever made; the second refusal adds only a
  // new wait, now 2 seconds instead of 1.
  EXPECT_EQ(seen, (std::vector<std::string>{"Disconnected tcp://127.0.0.1:9",
                                            "Waiting " + refused + "1 second",
                                            "Waiting " + refused + "2 seconds"}));
  ASSERT_EQ(boxes.size(), 1u);  // once for the spell, not at every try
  EXPECT_EQ(boxes[0],
            "Error reading from 127.0.0.1:9: the server refused the connection (nothing listens "
            "on that port); Tarnwick keeps trying to connect");

  // Another pick during the wait ends it: no try 4 seconds on.
  picks::next();
  const std::size_t before = sent.size();
  // Five seconds outlast the 2-second wait just announced, so a try that was still pending would
  // be seen.
  pump_until([] { return false; }, 5s);
  EXPECT_EQ(sent.size(), before);
}

}  // namespace
}  // namespace tarnwick::network_worker
