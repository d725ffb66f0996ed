/*
 * Plays gpsd on loopback to check how the client finds it, reads from it and carries on after it
 * stops. FakeGpsd answers from a thread of its own, because probe() asks and gives its finding
 * within one call. Listener leaves each step to the test, which accepts the worker's connection,
 * reads its request and says gpsd's lines by hand. The worker's reports are gathered as messages
 * and error boxes while pump_until runs, so the long test alternates between speaking as gpsd and
 * waiting for what that brought about.
 */
#include "app/receiver/gpsd_source.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/windows/intercom.h"
#include "app/windows/window.h"
#include "lib/documents/content.h"
#include "support/worker_fixture.h"

namespace tarnwick::gpsd_source {
namespace {

// A peer on gpsd's port of one loopback address, in this test's own network
// namespace, that answers each client's first request with `answer`.
class FakeGpsd {
 public:
  FakeGpsd(int family, std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // This end closes its connections first, so they can linger in TIME_WAIT on the port; without
    // SO_REUSEADDR the bind for the next case could then fail.
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Large enough for either family; `size` tells bind how much of it the chosen one fills.
    sockaddr_storage address{};
    socklen_t size;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      ::setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      v6->sin6_addr = in6addr_loopback;
      size = sizeof *v6;
    }
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    // Started last, when the socket already listens: a client that connects before the thread
    // first polls waits in the backlog and is not refused.
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeGpsd() {
    // The order matters: serve() uses the listener until it sees the flag, so the descriptor may
    // be closed only after the join. An idle thread sees it within one 50 ms poll.
    done_ = true;
    thread_.join();
    ::close(listener_);
  }
  // Gathers the first read of every client, one after another, so a request made twice would show
  // up twice here.
  std::string heard;

 private:
  void serve() {
    while (!done_) {
      pollfd wait{listener_, POLLIN, 0};
      // The short time-out brings the loop back to `done_` when nobody connects; a blocking accept
      // would leave the destructor waiting in join.
      if (::poll(&wait, 1, 50) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      char request[256];
      // Waits for the client to speak before answering. A client that closes without a word gives
      // 0 and adds nothing to `heard`.
      const ssize_t count = ::recv(client, request, sizeof request, 0);
      if (count > 0) heard.append(request, static_cast<std::size_t>(count));
      [[maybe_unused]] const ssize_t sent = ::send(client, answer_.data(), answer_.size(), 0);
      ::close(client);
    }
  }

  std::string answer_;
  int listener_;
  // Written by the test's thread and read by serve()'s, hence atomic.
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

const std::string version =
    R"({"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,"proto_minor":14})"
    "\r\n";

// The three lists cover the wording of an entry: one receiver stands alone, three are joined as
// "a, b and c", and an empty list reads "no receiver yet". The IPv6 address stands in brackets
// there.
TEST(GpsdSource, FindsGpsdOnEitherLoopbackAddressWithTheReceiversItReads) {
  const struct {
    int family;
    std::string answer;
    std::string entry;
  } cases[] = {
      {AF_INET,
       version + R"({"class":"DEVICES","devices":[{"class":"DEVICE","path":"/dev/ttyUSB0"}]})" +
           "\r\n",
       "gpsd://127.0.0.1:2947: gpsd, sharing /dev/ttyUSB0"},
      {AF_INET6,
       version +
           R"({"class":"DEVICES","devices":[{"path":"/dev/ttyUSB0"},{"path":"/dev/ttyACM0"},)"
           R"({"path":"/dev/ttyS0"}]})" +
           "\r\n",
       "gpsd://[::1]:2947: gpsd, sharing /dev/ttyUSB0, /dev/ttyACM0 and /dev/ttyS0"},
      {AF_INET, version + R"({"class":"DEVICES","devices":[]})" + "\r\n",
       "gpsd://127.0.0.1:2947: gpsd, no receiver yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // Lives for one case only, so the port is free again for the next and probe() can find just
    // the address under test.
    FakeGpsd gpsd(c.family, c.answer);
    const std::optional<Found> found = probe();
    ASSERT_TRUE(found);
    EXPECT_EQ(entry(*found), c.entry);
    EXPECT_EQ(gpsd.heard, "?DEVICES;\n");
    // The address comes back bare: "[::1]" in the entry is "::1" here.
    EXPECT_EQ(address_of(found->name), c.family == AF_INET ? "127.0.0.1" : "::1");
  }
}

// The first probe meets a refused connection, the second a server that accepts and answers, but in
// HTTP. address_of likewise turns down a device path, and a gpsd name whose host is not loopback.
TEST(GpsdSource, TakesNoOtherServerForGpsd) {
  EXPECT_FALSE(probe());  // nothing listens
  const FakeGpsd http(AF_INET, "HTTP/1.1 400 Bad Request\r\n\r\n");
  EXPECT_FALSE(probe());
  EXPECT_FALSE(address_of("/dev/ttyUSB0"));
  EXPECT_FALSE(address_of("gpsd://192.168.1.2:2947"));
}

// gpsd's port on 127.0.0.1, whose clients this test speaks to as gpsd.
class Listener {
 public:
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
  }
  ~Listener() { ::close(fd_); }
  // The next client, within a few seconds; -1 if none comes.
  int accept_client() const {
    // The time-out turns a worker that never connects into a failed assertion instead of a test
    // that hangs in accept.
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, 10000) != 1) return -1;
    return ::accept(fd_, nullptr, nullptr);
  }

 private:
  int fd_;
};

// What the client asked for, once it has asked.
std::string request(int client) {
  pollfd wait{client, POLLIN, 0};
  char text[256];
  // Silence, a closed connection and a failed read all give an empty string, which the callers'
  // comparison then reports.
  if (::poll(&wait, 1, 5000) != 1) return {};
  const ssize_t count = ::recv(client, text, sizeof text, 0);
  return count > 0 ? std::string(text, static_cast<std::size_t>(count)) : std::string();
}

// With MSG_NOSIGNAL, a connection the worker has already closed fails this expectation; a plain
// send could end the whole test program with SIGPIPE.
void say(int client, const std::string& lines) {
  EXPECT_EQ(::send(client, lines.data(), lines.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(lines.size()));
}

class WorkerTest : public testing::WorkerFixture {
 protected:
  // Waits until `n` messages have come: their purposes and texts.
  std::vector<std::string> after(std::size_t n) {
    // Waits for at least `n` but returns all that came, so a surplus message already in breaks the
    // caller's comparison too.
    EXPECT_TRUE(pump_until([&] { return sent.size() >= n; }));
    std::vector<std::string> out;
    for (const Message& m : sent)
      out.push_back(m.purpose + " " +
                    (m.purpose == "LocationUpdate" ? std::get<Location>(m.content).lat + " " +
                                                         std::get<Location>(m.content).lon + " " +
                                                         std::get<Location>(m.content).time
                                                   : text_of(m.content)));
    // Each call starts from an empty record, so the caller lists only what its own step caused.
    sent.clear();
    return out;
  }
};

const std::string devices =
    R"({"class":"DEVICES","devices":[{"class":"DEVICE","path":"/dev/ttyUSB0",)"
    R"("activated":"2026-12-17T10:00:00.000Z"}]})"
    "\r\n";
// The position passes through digit for digit, while the time is rewritten: 10:00:04.000Z arrives
// as 10:00:04.000 UTC, with a space for the T.
const std::string fix =
    R"({"class":"TPV","device":"/dev/ttyUSB0","mode":3,"time":"2026-12-17T10:00:04.000Z",)"
    R"("lat":51.512900333,"lon":-0.087265167})"
    "\r\n";

TEST_F(WorkerTest, FollowsGpsdsReceiverAndGpsdItselfAsTheyGoAndComeBack) {
  // Listens before the worker starts, so that its first attempt to connect is taken.
  const Listener gpsd;
  run("127.0.0.1", picks::next(), intercom);
  int client = gpsd.accept_client();
  ASSERT_GE(client, 0);
  EXPECT_EQ(request(client), R"(?WATCH={"enable":true,"json":true})"
                             "\n");
  // Five lines, two messages: the device list brings Connected and the last TPV the update. The
  // WATCH reply and the mode 1 report, which has no position, bring none.
  say(client, version + devices + R"({"class":"WATCH","enable":true,"json":true})" + "\r\n" +
                  R"({"class":"TPV","device":"/dev/ttyUSB0","mode":1})" + "\r\n" + fix);
  EXPECT_EQ(after(2), (std::vector<std::string>{
                          "Connected gpsd://127.0.0.1:2947",
                          "LocationUpdate 51.512900333 -0.087265167 2026-12-17 10:00:04.000 UTC"}));

  // The receiver unplugged behind gpsd, then plugged in again.
  say(client, R"({"class":"DEVICE","path":"/dev/ttyUSB0","activated":0})"
              "\r\n");
  // An `activated` of 0 marks the receiver as gone while the connection to gpsd stays open, so the
  // next lines go to the same client.
  EXPECT_EQ(after(2), (std::vector<std::string>{
                          "Disconnected gpsd://127.0.0.1:2947",
                          "Waiting Connected to gpsd on 127.0.0.1:2947, which reads no receiver "
                          "now; waiting for one"}));
  // Boxes add up over the whole test, unlike the messages that after() clears: one for this loss,
  // a second when gpsd itself stops.
  ASSERT_TRUE(pump_until([&] { return boxes.size() == 1; }));
  EXPECT_EQ(boxes[0],
            "Error reading from gpsd on 127.0.0.1:2947: its receiver /dev/ttyUSB0 is gone; "
            "reading resumes when gpsd has one again");
  say(client, R"({"class":"DEVICE","path":"/dev/ttyUSB0","activated":"2026-12-17T10:01:00Z"})"
              "\r\n" +
                  fix);
  EXPECT_EQ(after(2), (std::vector<std::string>{
                          "Connected gpsd://127.0.0.1:2947",
                          "LocationUpdate 51.512900333 -0.087265167 2026-12-17 10:00:04.000 UTC"}));

  // gpsd stops, and starts again: read again without a new pick.
  ::close(client);
  EXPECT_EQ(after(2),
            (std::vector<std::string>{
                "Disconnected gpsd://127.0.0.1:2947",
                "Waiting Not connected: waiting for gpsd on 127.0.0.1:2947 to come back"}));
  ASSERT_TRUE(pump_until([&] { return boxes.size() == 2; }));
  EXPECT_EQ(boxes[1],
            "Error reading from gpsd on 127.0.0.1:2947: gpsd closed the connection; reading "
            "resumes when gpsd is back");
  // No second run(): the worker connects again by itself, and must repeat its WATCH request, since
  // the new connection knows nothing of the old one.
  client = gpsd.accept_client();
  ASSERT_GE(client, 0);
  EXPECT_EQ(request(client), R"(?WATCH={"enable":true,"json":true})"
                             "\n");
  say(client, version + devices);
  EXPECT_EQ(after(1), std::vector<std::string>{"Connected gpsd://127.0.0.1:2947"});

  // Another pick: the worker lets go of gpsd.
  picks::next();
  char byte;
  pollfd wait{client, POLLIN, 0};
  // Waiting for readability first bounds the test: if the worker kept the connection, recv alone
  // would block. Readable with 0 bytes is the worker's orderly close.
  EXPECT_EQ(::poll(&wait, 1, 5000), 1);
  EXPECT_EQ(::recv(client, &byte, 1, 0), 0);
  ::close(client);
}

}  // namespace
}  // namespace tarnwick::gpsd_source
