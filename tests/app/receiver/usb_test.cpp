// The receiver window and its reader workers against socat pseudo-terminal
// pairs: the test writes NMEA on one end as a receiver would, the worker reads
// the other, and killing socat is the receiver being unplugged.

#include "app/receiver/usb.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/feed/local_server.h"
#include "app/receiver/gpsd_source.h"
#include "app/receiver/serial_ports.h"
#include "app/windows/intercom.h"
#include "app/windows/window.h"
#include "lib/documents/content.h"
#include "lib/receiver/binary_frames.h"
#include "lib/receiver/nmea.h"
#include "lib/receiver/protocol_switch.h"
#include "support/http_client.h"
#include "support/nmea_sentence.h"
#include "support/process_events_until.h"
#include "support/qt_application.h"
#include "support/test_server.h"
#include "support/utc_day.h"
#include "support/worker_fixture.h"

extern char** environ;

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

using testing::nmea_sentence;

// The receivers here are live ones: their sentences carry today's date.
const testing::Day today = testing::utc_day();

// A fix at 12:35:19 in Munich, today.
std::string munich_rmc() {
  return nmea_sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4," + today.ddmmyy +
                       ",003.1,W");
}

// A fix `second` seconds after 10:00:00, a little further east each second.
struct TimedFix {
  std::string rmc;          // the whole sentence
  std::string description;  // as the window shows it
};
TimedFix fix_at(int second) {
  char stamp[16], lon[16];
  std::snprintf(stamp, sizeof stamp, "%02d%02d%02d", 10 + second / 3600, second / 60 % 60,
                second % 60);
  std::snprintf(lon, sizeof lon, "%011.5f", 5.0 + second / 100000.0);  // dddmm.mmmmm
  const std::string body = std::string("GNRMC,") + stamp + ".00,A,5130.77402,N," + lon +
                           ",W,0.012,," + today.ddmmyy + ",,,A,V";
  std::string time(stamp);
  time = time.substr(0, 2) + ":" + time.substr(2, 2) + ":" + time.substr(4, 2) + ".00";
  return {nmea_sentence(body), content::fix_description(Position{{}, {}, today.iso, time})};
}

// The document that a fix sentence installs.
std::string document_of(const std::string& rmc) {
  const auto s = nmea::parse_sentence(std::string_view(rmc).substr(0, rmc.find('\r')));
  return content::position_document(Position{s.value().latitude.value(),
                                             s.value().longitude.value(), s.value().date.value(),
                                             s.value().time.value()});
}

// This process's threads and open descriptors.
struct Footprint {
  std::size_t threads = 0;
  std::size_t descriptors = 0;
  bool operator==(const Footprint&) const = default;
};
Footprint footprint() {
  const auto count = [](const char* dir) {
    const std::filesystem::directory_iterator entries(dir);
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
  };
  return {count("/proc/self/task"), count("/proc/self/fd")};
}

// The CPU time this process has used, all its threads together.
std::chrono::nanoseconds process_cpu() {
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

// A receiver on one end of a socat pair; the worker opens `port`, the other end.
class Receiver {
 public:
  Receiver() {
    std::string pattern = std::filesystem::temp_directory_path() / "tarnwick-usb-XXXXXX";
    dir_ = mkdtemp(pattern.data());
    const std::string name = std::filesystem::path(dir_).filename();
    port = dir_ + "/ttyGPS" + name.substr(name.size() - 6);
    const std::string receiver = dir_ + "/receiver";
    const std::string a = "pty,raw,echo=0,link=" + receiver;
    const std::string b = "pty,raw,echo=0,link=" + port;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"socat", a.c_str(), b.c_str(), nullptr};
    const int failed =
        posix_spawnp(&socat_, "socat", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(failed, 0) << "socat";
    for (int i = 0; i < 500 && !(exists(receiver) && exists(port)); ++i)
      std::this_thread::sleep_for(10ms);
    fd_ = open(receiver.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd_, 0) << "the receiver end of the pair";
  }

  ~Receiver() {
    unplug();
    std::filesystem::remove_all(dir_);
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = write(fd_, bytes.data(), bytes.size());
      if (written < 0 && errno == EAGAIN) {  // the worker has not read what came before
        std::this_thread::sleep_for(1ms);
        continue;
      }
      ASSERT_GT(written, 0);
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  // What the worker has written to the port since the last call.
  std::string written() {
    std::string bytes;
    char buffer[256];
    ssize_t count;
    while ((count = read(fd_, buffer, sizeof buffer)) > 0)
      bytes.append(buffer, static_cast<std::size_t>(count));
    return bytes;
  }

  void unplug() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (socat_ > 0) {
      kill(socat_, SIGTERM);
      waitpid(socat_, nullptr, 0);
    }
    socat_ = -1;
  }

  std::string port;

 private:
  static bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
  }

  std::string dir_;
  pid_t socat_ = -1;
  int fd_ = -1;
};

using testing::ShownBox;

class UsbTest : public ::testing::Test {
 protected:
  // The application lives until the process ends, as the program's does: the
  // receiver windows and the error channel are never freed.
  static void SetUpTestSuite() {
    testing::qt_application();
    install_error_channel();
  }

  void SetUp() override { content::replace(content::placeholder()); }

  // Runs the event loop until `done` holds or a generous limit passes; error
  // boxes that come up meanwhile are noted and closed, as a user would.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return testing::process_events_until(
        [&] {
          for (ShownBox& box : testing::close_shown_boxes()) boxes.push_back(std::move(box));
          return done();
        },
        limit);
  }

  void pump_for(std::chrono::milliseconds time) {
    pump_until([] { return false; }, time);
  }

  std::vector<ShownBox> boxes;
};

// The worker on its own, reporting to a channel that records what it is sent.
class WorkerTest : public UsbTest {
 protected:
  struct Sent {
    std::string purpose;
    MessageContent content;
  };

  std::size_t count(const std::string& purpose) const {
    std::size_t n = 0;
    for (const Sent& s : sent) n += s.purpose == purpose;
    return n;
  }

  bool pump_until_sent(const std::string& purpose, std::size_t n = 1) {
    return pump_until([&] { return count(purpose) >= n; });
  }

  // The worker's last act is the error box: once it is up, the worker no
  // longer touches the channel, which may go with this test.
  void expect_ended_with_error(const std::string& port, const std::string& error_start) {
    ASSERT_TRUE(pump_until_sent("Disconnected"));
    ASSERT_TRUE(pump_until([&] { return !boxes.empty(); }));
    EXPECT_EQ(sent.back().purpose, "Disconnected");
    EXPECT_EQ(text_of(sent.back().content), port);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Tarnwick Error");
    EXPECT_TRUE(boxes[0].text.starts_with("Error reading from port " + port + ": " + error_start))
        << boxes[0].text;
    EXPECT_GT(boxes[0].text.size(), ("Error reading from port " + port + ": ").size());
  }

  std::vector<std::string> purposes() const {
    std::vector<std::string> out;
    for (const Sent& s : sent) out.push_back(s.purpose);
    return out;
  }

  QWidget window;
  std::vector<Sent> sent;
  Intercom intercom{&window, [this](const std::string& purpose, const MessageContent& content) {
                      sent.push_back({purpose, content});
                    }};
};

TEST_F(WorkerTest, EachRmcBecomesTheDocumentThenAnUpdate) {
  Receiver receiver;
  usb::run(receiver.port, intercom);
  ASSERT_TRUE(pump_until_sent("Connected"));
  EXPECT_EQ(text_of(sent[0].content), receiver.port);

  struct Fix {
    std::string rmc, lat, lon, time;
  };
  const std::vector<Fix> fixes = {
      {"GNRMC,095959.00,A,5130.77402,N,00005.23591,W,0.012,," + today.ddmmyy + ",,,A,V",
       "51.5129003", "-0.0872652", today.iso + " 09:59:59.00 UTC"},
      {"GPRMC,100000,A,3351.8310,S,15112.5580,E,0.0,0.0," + today.ddmmyy + ",,", "-33.863850",
       "151.209300", today.iso + " 10:00:00 UTC"},
      // The validity flag is not consulted.
      {"GPRMC,100001,V,3351.8311,S,15112.5581,E,,," + today.ddmmyy + ",,", "-33.863852",
       "151.209302", today.iso + " 10:00:01 UTC"},
  };
  for (std::size_t i = 0; i < fixes.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(1s);  // a receiver's rate
    receiver.send(
        nmea_sentence("GNGGA,095959.00,5130.77402,N,00005.23591,W,1,08,1.02,35.2,M,45.7,M,,"));
    receiver.send(nmea_sentence("GPGSV,1,1,01,05,42,289,31"));
    receiver.send(nmea_sentence(fixes[i].rmc));
    ASSERT_TRUE(pump_until_sent("LocationUpdate", i + 1)) << fixes[i].rmc;
    const Location& got = std::get<Location>(sent.back().content);
    EXPECT_EQ(got, (Location{fixes[i].lat, fixes[i].lon, fixes[i].time}));
    // Replaced before the message was sent, so in place when it arrives.
    EXPECT_EQ(*content::take(), document_of(nmea_sentence(fixes[i].rmc)));
  }
  EXPECT_EQ(count("LocationUpdate"), fixes.size());

  // Unplugged: the worker ends, at once and without spinning on the line that
  // stays ready (Qt 6.7.1 and later take its reads of no bytes for no error).
  const std::chrono::nanoseconds cpu_before = process_cpu();
  receiver.unplug();
  pump_for(3s);
  EXPECT_LT(process_cpu() - cpu_before, 500ms) << "CPU used in the 3 s after the unplug";
  expect_ended_with_error(receiver.port, "Input/output error");
  // The last fix stays served.
  EXPECT_NE(content::take()->find("<coordinates>151.209302,-33.863852,0</coordinates>"),
            std::string::npos);
}

TEST_F(WorkerTest, SentencesWithoutTheFourValuesChangeNothing) {
  Receiver receiver;
  usb::run(receiver.port, intercom);
  ASSERT_TRUE(pump_until_sent("Connected"));
  for (int second = 0; second < 3; ++second) {
    receiver.send(nmea_sentence("GNGGA,1000" + std::to_string(10 + second) +
                                ".00,5130.77402,N,00005.23591,W,1,08,1.02,35.2,M,45.7,M,,"));
    receiver.send(
        nmea_sentence("GPGSV,2,1,07,05,42,289,31,13,57,066,29,15,38,114,27,18,24,265,33"));
    receiver.send(nmea_sentence("GPGSV,2,2,07,20,71,170,35,23,08,044,,29,12,315,"));
    receiver.send(
        nmea_sentence("GNRMC,100010.00,V,,,,,,," + today.ddmmyy + ",,,N,V"));  // no fix yet
    receiver.send(
        nmea_sentence("GNRMC,100010.00,A,5130.77402,N,00005.23591,W,0.012,,,,,A,V"));  // no date
  }
  receiver.send("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6B\r\n");
  pump_for(1500ms);
  EXPECT_EQ(purposes(), std::vector<std::string>{"Connected"});
  EXPECT_EQ(*content::take(), content::placeholder());

  receiver.unplug();
  expect_ended_with_error(receiver.port, "");
  EXPECT_EQ(*content::take(), content::placeholder());
}

TEST_F(WorkerTest, SilentPortKeepsTheWorkerReading) {
  Receiver receiver;
  usb::run(receiver.port, intercom);
  ASSERT_TRUE(pump_until_sent("Connected"));
  pump_for(4s);  // more than one read time-out
  EXPECT_EQ(purposes(), std::vector<std::string>{"Connected"});
  EXPECT_TRUE(boxes.empty());

  receiver.send(munich_rmc());
  ASSERT_TRUE(pump_until_sent("LocationUpdate"));
  EXPECT_EQ(std::get<Location>(sent.back().content),
            (Location{"48.11730", "11.51667", today.iso + " 12:35:19 UTC"}));

  receiver.unplug();
  expect_ended_with_error(receiver.port, "");
}

// Bytes read at one speed are no line at the next: a speed change drops what
// the port still holds. Noise, a pause past the hunt's bound, then more noise
// in one write than one read takes, a fix inside it: the first read of that
// write changes the speed, and the fix goes with the rest of it.
TEST_F(WorkerTest, ASpeedChangeDropsWhatCameAtTheOldSpeed) {
  Receiver receiver;
  usb::run(receiver.port, intercom);
  ASSERT_TRUE(pump_until_sent("Connected"));
  const std::string rmc = munich_rmc();
  const auto noise = [](std::size_t size) { return std::string(size, '\xaa'); };
  receiver.send(noise(8));
  pump_for(2500ms);  // the hunt's bound is 1.5 s
  receiver.send(noise(1500) + rmc + noise(500));
  pump_for(1500ms);
  EXPECT_EQ(purposes(), std::vector<std::string>{"Connected"});
  EXPECT_EQ(*content::take(), content::placeholder());

  // At the new speed the worker reads on.
  receiver.send(rmc);
  ASSERT_TRUE(pump_until_sent("LocationUpdate"));
  receiver.unplug();
  expect_ended_with_error(receiver.port, "");
}

TEST_F(WorkerTest, PortThatCannotBeOpenedEndsWithoutConnecting) {
  struct Case {
    std::string port, error;
  };
  const std::string not_a_terminal = TARNWICK_TEST_DATA "/receiver.nmea";
  for (const Case& c : {Case{"/dev/tarnwick-no-such-port", "No such file or directory"},
                        Case{not_a_terminal, ""}}) {
    SCOPED_TRACE(c.port);
    sent.clear();
    boxes.clear();
    usb::run(c.port, intercom);
    expect_ended_with_error(c.port, c.error);
    EXPECT_EQ(purposes(), std::vector<std::string>{"Disconnected"});
  }
}

TEST_F(WorkerTest, UnplugWhileBytesArriveIsNoticedToo) {
  Receiver receiver;
  usb::run(receiver.port, intercom);
  ASSERT_TRUE(pump_until_sent("Connected"));
  receiver.send("$GPRMC,123519,A,4807.0");  // half a sentence, then the cable goes
  receiver.unplug();
  expect_ended_with_error(receiver.port, "");
  EXPECT_EQ(purposes(), (std::vector<std::string>{"Connected", "Disconnected"}));
}

// A slow UART, or a USB-serial adapter, hands over a byte at a time.
TEST_F(WorkerTest, ASentenceThatComesAByteAtATimeGivesItsFix) {
  Receiver receiver;
  usb::run(receiver.port, intercom);
  ASSERT_TRUE(pump_until_sent("Connected"));
  const std::string rmc = munich_rmc();
  for (const char byte : rmc) {
    receiver.send(std::string_view(&byte, 1));
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(pump_until_sent("LocationUpdate"));
  EXPECT_EQ(std::get<Location>(sent.back().content),
            (Location{"48.11730", "11.51667", today.iso + " 12:35:19 UTC"}));
  receiver.unplug();
  expect_ended_with_error(receiver.port, "");
}

// A receiver whose firmware predates the last GPS week rollover dates its
// fixes 1024 weeks back.
TEST_F(WorkerTest, AFixDated1024WeeksBackIsDescribedWithTodaysDate) {
  Receiver receiver;
  usb::run(receiver.port, intercom);
  ASSERT_TRUE(pump_until_sent("Connected"));
  const testing::Day behind = testing::utc_day(-nmea::week_rollover_days);
  receiver.send(nmea_sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4," + behind.ddmmyy +
                              ",003.1,W"));
  ASSERT_TRUE(pump_until_sent("LocationUpdate"));
  const std::string description = today.iso + " 12:35:19 UTC";
  EXPECT_EQ(std::get<Location>(sent.back().content),
            (Location{"48.11730", "11.51667", description}));
  EXPECT_EQ(*content::take(),
            content::position_document(Position{"48.11730", "11.51667", today.iso, "12:35:19"}));
  receiver.unplug();
  expect_ended_with_error(receiver.port, "");
}

// A receiver left in a binary protocol is asked for NMEA once its frames have
// shown the protocol; one whose frames fail their checksums is never written
// to, nor is one that sends NMEA.
TEST_F(WorkerTest, OnlyAReceiverThatShowedItsBinaryProtocolIsWrittenTo) {
  using binary_frames::sirf_frame;
  using binary_frames::ubx_frame;
  const std::string nav_pvt = ubx_frame(0x01, 0x07, std::string(92, '\x01'));
  std::string broken = nav_pvt;
  broken.back() = static_cast<char>(broken.back() ^ 1);
  // UART1's CFG-PRT: 8N1 at 9600, UBX out only.
  std::string port_config(20, '\0');
  port_config[0] = 1;
  port_config[4] = '\xc0';
  port_config[5] = 0x08;
  port_config[9] = 0x25;
  port_config[10] = '\x80';
  port_config[12] = 0x07;
  port_config[14] = 0x01;
  const std::string sirf_navigation = sirf_frame(std::string(41, '\x02'));
  struct Case {
    std::string name;
    std::string sent;           // each second, three times
    std::string asked;          // what the worker writes
    std::string answer;         // the receiver's answer to that, if any
    std::string answered_with;  // what the worker writes to that
  };
  const std::vector<Case> table = {
      {"nmea", munich_rmc(), "", "", ""},
      {"broken_ubx", broken + broken, "", "", ""},
      {"ubx", nav_pvt, protocol_switch::ubx_request(), ubx_frame(0x06, 0x00, port_config),
       protocol_switch::ubx_port_with_nmea(port_config).value()},
      {"sirf", sirf_navigation, protocol_switch::sirf_request(9600), "", ""},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    sent.clear();
    boxes.clear();
    Receiver receiver;
    usb::run(receiver.port, intercom);
    ASSERT_TRUE(pump_until_sent("Connected"));
    std::string written;
    for (int second = 0; second < 3; ++second) {
      receiver.send(c.sent);
      pump_until([&] { return (written += receiver.written()).size() > c.asked.size(); }, 1s);
    }
    EXPECT_EQ(written, c.asked);
    if (!c.answer.empty()) {
      receiver.send(c.answer);
      written.clear();
      pump_until([&] { return (written += receiver.written()).size() >= c.answered_with.size(); });
      EXPECT_EQ(written, c.answered_with);
    }
    // Switched: NMEA comes, and gives its fix.
    receiver.send(munich_rmc());
    ASSERT_TRUE(pump_until_sent("LocationUpdate"));
    receiver.unplug();
    expect_ended_with_error(receiver.port, "");
  }
}

// Whether this process has `path` open.
bool holds_open(const std::string& path) {
  struct stat wanted;
  if (stat(path.c_str(), &wanted) != 0) return false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat info;
    if (stat(entry.path().c_str(), &info) == 0 && info.st_rdev == wanted.st_rdev &&
        S_ISCHR(info.st_mode))
      return true;
  }
  return false;
}

// The program's end, while a worker reads and right after one is started:
// the ports are let go of at once, and a worker whose thread has not yet
// started does not open its port after the end.
TEST_F(WorkerTest, TheProgramsEndLetsGoOfThePortsAtOnce) {
  using Clock = std::chrono::steady_clock;
  {
    Receiver receiver;
    usb::run(receiver.port, intercom);
    ASSERT_TRUE(pump_until_sent("Connected"));
    ASSERT_TRUE(holds_open(receiver.port));
    const Clock::time_point start = Clock::now();
    serial_ports::close_all(1s);
    // Well inside the bound: the worker was woken, not waited out.
    EXPECT_LT(Clock::now() - start, 300ms);
    EXPECT_FALSE(holds_open(receiver.port));
  }
  // The worker may have opened its port by the time the end comes, or not yet
  // started: either way the port is closed once the end has waited.
  Receiver receiver;
  usb::run(receiver.port, intercom);
  serial_ports::close_all(1s);
  EXPECT_FALSE(holds_open(receiver.port));
  pump_for(500ms);
  EXPECT_FALSE(holds_open(receiver.port));
  EXPECT_TRUE(boxes.empty());
}

// The feed read over and over, on a kept-alive connection and on a new one each
// time, while fixes come in at a receiver's 10 a second: every body is one of
// the documents installed so far, whole.
TEST_F(WorkerTest, FeedReadsDuringFixesAreEachOneWholeInstalledDocument) {
  content::replace(content::placeholder());
  testing::ServerThread feed(local_server::make_router(), local_server::limits());
  Receiver receiver;
  usb::run(receiver.port, intercom);
  ASSERT_TRUE(pump_until_sent("Connected"));

  // More fixes than the reads can outlast; index 0 stands for the placeholder.
  constexpr int max_fixes = 3000;
  std::vector<TimedFix> fixes;
  std::unordered_map<std::string, int> index_of{{content::placeholder(), 0}};
  for (int i = 0; i < max_fixes; ++i) {
    fixes.push_back(fix_at(i));
    index_of.emplace(document_of(fixes.back().rmc), i + 1);
  }

  std::atomic<int> fixes_sent{0};
  std::atomic<bool> reading{true};
  std::thread sender([&] {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < max_fixes && reading; ++i) {
      std::this_thread::sleep_until(start + i * 100ms);
      fixes_sent = i + 1;  // counted before it can be served
      receiver.send(fixes[i].rmc);
    }
  });

  // Each reader takes at least a millisecond a read, so that the reads span
  // several dozen fixes even where a GET is quick.
  struct Tally {
    int failed = 0, unknown = 0, unsent = 0;
    std::vector<bool> seen = std::vector<bool>(max_fixes + 1);
  };
  constexpr int reads_each = 5000;
  const auto read_feed = [&](Tally& tally, bool keep_alive) {
    std::optional<testing::Connection> connection;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reads_each; ++i) {
      std::this_thread::sleep_until(start + i * 1ms);
      std::optional<testing::Reply> reply;
      if (keep_alive) {
        if (!connection) connection.emplace(feed.port());
        connection->send("GET /tarnwick.kml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        reply = connection->read();
        if (!reply) connection.reset();
      } else {
        reply = testing::request(feed.port(), "GET", "/tarnwick.kml");
      }
      const int sent_by_now = fixes_sent;
      if (!reply || reply->status != 200) {
        ++tally.failed;
        continue;
      }
      const auto found = index_of.find(reply->body);
      if (found == index_of.end()) {
        ++tally.unknown;
      } else if (found->second > sent_by_now) {
        ++tally.unsent;
      } else {
        tally.seen[found->second] = true;
      }
    }
  };
  Tally kept, fresh;
  std::atomic<int> readers_done{0};
  std::thread kept_reader([&] {
    read_feed(kept, true);
    ++readers_done;
  });
  std::thread fresh_reader([&] {
    read_feed(fresh, false);
    ++readers_done;
  });
  ASSERT_TRUE(pump_until([&] { return readers_done == 2; }, 240s));
  reading = false;
  kept_reader.join();
  fresh_reader.join();
  sender.join();

  for (const Tally* tally : {&kept, &fresh}) {
    EXPECT_EQ(tally->failed, 0);
    EXPECT_EQ(tally->unknown, 0) << "a body that is no whole document";
    EXPECT_EQ(tally->unsent, 0) << "a document of a fix not yet sent";
    EXPECT_GE(std::count(tally->seen.begin() + 1, tally->seen.end(), true), 20)
        << "the reads came between fixes";
  }
  // Every fix sent came through, the last one served.
  const int sent_total = fixes_sent;
  ASSERT_TRUE(pump_until_sent("LocationUpdate", static_cast<std::size_t>(sent_total)));
  EXPECT_EQ(count("LocationUpdate"), static_cast<std::size_t>(sent_total));
  EXPECT_EQ(*content::take(), document_of(fixes[sent_total - 1].rmc));

  receiver.unplug();
  expect_ended_with_error(receiver.port, "");
}

// The receiver window, run as the program runs it, driven from inside its
// event loop.
class WindowTest : public UsbTest {
 protected:
  struct Widgets {
    QWidget* window = nullptr;
    QLabel* status = nullptr;
    QLabel* updated = nullptr;
    QComboBox* dropdown = nullptr;
    QPushButton* refresh = nullptr;
  };

  // Runs run_ui with `scenario` inside it, then closes the window as the user would.
  void with_window(const std::function<void(Widgets&)>& scenario) {
    QTimer::singleShot(0, [&] {
      Widgets w;
      for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->findChild<QLabel*>("status")) w.window = top;
      if (w.window) {
        w.status = w.window->findChild<QLabel*>("status");
        w.updated = w.window->findChild<QLabel*>("updated");
        w.dropdown = w.window->findChild<QComboBox*>("dropdown");
        w.refresh = w.window->findChild<QPushButton*>("refresh");
      }
      if (w.window && w.status && w.updated && w.dropdown && w.refresh) {
        scenario(w);
      } else {
        ADD_FAILURE() << "the receiver window and its four widgets";
      }
      if (w.window) w.window->close();
    });
    usb::run_ui();
  }

  static std::vector<std::string> entries(QComboBox* dropdown) {
    std::vector<std::string> out;
    for (int i = 0; i < dropdown->count(); ++i) out.push_back(dropdown->itemText(i).toStdString());
    return out;
  }

  static std::vector<std::string> enumerated() {
    std::vector<std::string> out{"[Select port]"};
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts())
      out.push_back((port.systemLocation() + ": " + port.description()).toStdString());
    // Then the shared sources: a gpsd of this computer's, where one answers.
    if (const auto gpsd = gpsd_source::probe()) out.push_back(gpsd_source::entry(*gpsd));
    out.push_back("NMEA from the network");
    return out;
  }

  // As the user picks with the keyboard: the list opened, the entry at
  // `index` highlighted, and Enter.
  static void pick(QComboBox* dropdown, int index) {
    dropdown->showPopup();
    dropdown->view()->setCurrentIndex(dropdown->model()->index(index, 0));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(dropdown->view(), &enter);
  }

  // The enumeration does not list pseudo-terminals: the test puts the
  // receiver's entry just below the prompt, where a USB receiver would be.
  static void offer(QComboBox* dropdown, const std::string& entry) {
    dropdown->insertItem(1, QString::fromStdString(entry));
  }
};

TEST_F(WindowTest, IdleReadingAndBackThroughAnUnplug) {
  Receiver receiver;
  with_window([&](Widgets& w) {
    pump_for(100ms);
    // Idle.
    EXPECT_EQ(w.status->text(), "Not connected");
    EXPECT_EQ(w.updated->text(), "Waiting for location");
    EXPECT_EQ(w.status->textFormat(), Qt::PlainText);
    EXPECT_EQ(entries(w.dropdown), enumerated());
    EXPECT_EQ(w.dropdown->currentIndex(), 0);
    EXPECT_FALSE(w.dropdown->isEditable());
    EXPECT_EQ(w.dropdown->width(), w.dropdown->maximumWidth());
    EXPECT_GE(w.dropdown->width(), 40 * w.dropdown->fontMetrics().averageCharWidth());
    EXPECT_EQ(w.refresh->text(), "Refresh device list");
    EXPECT_TRUE(w.dropdown->isVisible() && w.refresh->isVisible());
    EXPECT_EQ(w.window->minimumSize(), w.window->maximumSize());
    const QSize idle = w.window->size();

    // Refresh drops what is no longer there and starts nothing.
    offer(w.dropdown, "/dev/tarnwick-gone: Gone");
    w.dropdown->setCurrentIndex(1);
    w.refresh->click();
    EXPECT_EQ(entries(w.dropdown), enumerated());
    EXPECT_EQ(w.dropdown->currentIndex(), 0);

    // Opening, then Reading.
    const std::string entry = receiver.port + ": u-blox GNSS receiver";
    offer(w.dropdown, entry);
    pick(w.dropdown, 1);
    ASSERT_TRUE(pump_until([&] { return w.status->text().startsWith("Connected to "); }));
    EXPECT_EQ(w.status->text().toStdString(), "Connected to " + entry);
    pump_until([&] { return w.window->size() != idle; }, 2s);
    EXPECT_FALSE(w.dropdown->isVisible() || w.refresh->isVisible());
    EXPECT_EQ(w.window->focusWidget(), w.status);
    EXPECT_LT(w.window->height(), idle.height());
    EXPECT_EQ(w.window->minimumSize(), w.window->maximumSize());
    EXPECT_EQ(w.updated->text(), "Waiting for location");

    receiver.send(munich_rmc());
    ASSERT_TRUE(pump_until([&] { return w.updated->text().startsWith("Last updated: "); }));
    EXPECT_EQ(w.updated->text().toStdString(), "Last updated: " + today.iso + " 12:35:19 UTC");
    receiver.send(
        nmea_sentence("GNRMC,123520.50,A,4807.039,N,01131.001,E,,," + today.ddmmyy + ",,,A,V"));
    ASSERT_TRUE(pump_until([&] { return w.updated->text().contains("12:35:20.50"); }));
    EXPECT_EQ(w.updated->text().toStdString(), "Last updated: " + today.iso + " 12:35:20.50 UTC");
    EXPECT_NE(content::take()->find("<coordinates>11.51668,48.11732,0</coordinates>"),
              std::string::npos);

    // Unplugged: back to Idle with a fresh list, behind the error box.
    receiver.unplug();
    ASSERT_TRUE(pump_until([&] { return !boxes.empty(); }));
    EXPECT_EQ(w.status->text(), "Not connected");
    EXPECT_EQ(w.updated->text().toStdString(), "Last updated: " + today.iso + " 12:35:20.50 UTC");
    EXPECT_EQ(entries(w.dropdown), enumerated());
    EXPECT_EQ(w.dropdown->currentIndex(), 0);
    pump_until([&] { return w.window->size() == idle; }, 2s);
    EXPECT_TRUE(w.dropdown->isVisible() && w.refresh->isVisible());
    EXPECT_EQ(w.window->focusWidget(), w.dropdown);
    EXPECT_EQ(w.window->size(), idle);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Tarnwick Error");
    EXPECT_TRUE(boxes[0].text.starts_with("Error reading from port " + receiver.port + ": "));
    EXPECT_EQ(boxes[0].parent, w.window);
  });
}

TEST_F(WindowTest, PickingThePromptOrAFailingPortStaysIdle) {
  with_window([&](Widgets& w) {
    // The prompt: nothing starts.
    emit w.dropdown->activated(0);
    pump_for(300ms);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(w.status->text(), "Not connected");

    // A device name is taken up to the first ": ". Keys and the wheel on the
    // closed list move the shown entry but open nothing.
    offer(w.dropdown, "/dev/tarnwick-missing-too: USB serial");
    offer(w.dropdown, "/dev/tarnwick-missing: port: USB serial");
    for (const int key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Home, Qt::Key_End, Qt::Key_Slash}) {
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Slash ? "/" : "");
      QApplication::sendEvent(w.dropdown, &press);
    }
    const QPointF middle(w.dropdown->rect().center());
    QWheelEvent wheel(middle, w.dropdown->mapToGlobal(middle), {}, {0, -120}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w.dropdown, &wheel);
    pump_for(300ms);
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    EXPECT_NE(w.dropdown->currentIndex(), 0);
    pick(w.dropdown, 1);
    ASSERT_TRUE(pump_until([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes[0].text,
              "Error reading from port /dev/tarnwick-missing: No such file or directory");
    EXPECT_EQ(w.status->text(), "Not connected");
    EXPECT_EQ(entries(w.dropdown), enumerated());
    EXPECT_TRUE(w.dropdown->isVisible() && w.refresh->isVisible());
  });
}

// Voice and switch control open the list through its accessible action: the
// action opens it, a second call closes it, and neither picks anything.
TEST_F(WindowTest, TheListsShowMenuActionOpensThenClosesIt) {
  with_window([&](Widgets& w) {
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(w.dropdown);
    ASSERT_TRUE(list && list->actionInterface());
    const QString show_menu = QAccessibleActionInterface::showMenuAction();
    ASSERT_TRUE(list->actionInterface()->actionNames().contains(show_menu));
    ASSERT_FALSE(w.dropdown->view()->isVisible());
    for (const bool open : {true, false}) {
      SCOPED_TRACE(open ? "first call" : "second call");
      list->actionInterface()->doAction(show_menu);
      EXPECT_TRUE(pump_until([&] { return w.dropdown->view()->isVisible() == open; }, 2s));
      EXPECT_EQ(list->state().expanded, open);
    }
    pump_for(300ms);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(w.status->text(), "Not connected");
    EXPECT_EQ(w.dropdown->currentIndex(), 0);
  });
}

// The receiver plugged in, read from and pulled out fifty times over: each time
// the window is back on "Not connected" with a fresh list, and the workers take
// their threads and descriptors with them.
TEST_F(WindowTest, PlugAndUnplugCyclesComeBackIdleAndLeaveNothingBehind) {
  with_window([&](Widgets& w) {
    int second = 0;
    const auto cycle = [&] {
      Receiver receiver;
      const std::string entry = receiver.port + ": u-blox GNSS receiver";
      offer(w.dropdown, entry);
      pick(w.dropdown, 1);
      ASSERT_TRUE(pump_until([&] { return w.status->text().startsWith("Connected to "); }));
      EXPECT_EQ(w.status->text().toStdString(), "Connected to " + entry);
      std::string last;
      for (int i = 0; i < 3; ++i, ++second) {
        const TimedFix fix = fix_at(second);
        receiver.send(fix.rmc);
        last = "Last updated: " + fix.description;
      }
      ASSERT_TRUE(pump_until([&] { return w.updated->text().toStdString() == last; }))
          << w.updated->text().toStdString();

      boxes.clear();
      receiver.unplug();
      ASSERT_TRUE(pump_until([&] { return !boxes.empty(); }));
      EXPECT_EQ(w.status->text(), "Not connected");
      EXPECT_EQ(entries(w.dropdown), enumerated());
      EXPECT_EQ(w.dropdown->currentText(), "[Select port]");
      EXPECT_TRUE(w.dropdown->isVisible() && w.refresh->isVisible());
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_TRUE(boxes[0].text.starts_with("Error reading from port " + receiver.port + ": "));
    };
    // The first connection sets up what lasts for the process (the serial
    // layer's and the error box's own state); the count starts after it.
    cycle();
    const auto settled = [&](const Footprint& wanted) {
      pump_until([&] { return footprint() == wanted; }, 5s);
      return footprint();
    };
    pump_for(300ms);
    const Footprint before = footprint();
    for (int n = 0; n < 50 && !HasFailure(); ++n) {
      SCOPED_TRACE("cycle " + std::to_string(n + 1));
      cycle();
    }
    const Footprint after = settled(before);
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.descriptors, before.descriptors);
  });
}

}  // namespace
}  // namespace tarnwick
