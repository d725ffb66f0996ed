// The reader driven as a port drives it: byte streams, read by read, each at
// its time and at the line's speed, which follows the reader's verdicts as a
// port's does. Each case runs whole, byte by byte, and with its reads cut in
// two at every byte: the same fixes, writes and verdicts.

#include "lib/receiver/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "lib/receiver/binary_frames.h"
#include "lib/receiver/line_speed.h"
#include "lib/receiver/nmea.h"
#include "lib/receiver/protocol_switch.h"
#include "support/nmea_sentence.h"
#include "support/utc_day.h"

namespace tarnwick::receiver {
namespace {

using namespace std::chrono_literals;
using binary_frames::sirf_frame;
using binary_frames::ubx_frame;
using protocol_switch::sirf_request;
using protocol_switch::ubx_request;
using testing::nmea_sentence;

// One read: when it came and the bytes it brought, none for a read that
// ended at its time-out.
struct Read {
  std::chrono::milliseconds at;
  std::string bytes;
};

// What a run of reads came to: every fix; what was written and the speeds
// switched to, each with the time of the read that gave it.
struct Outcome {
  std::vector<Position> fixes;
  std::vector<std::pair<std::chrono::milliseconds, std::string>> writes;
  std::vector<std::pair<std::chrono::milliseconds, std::int32_t>> speeds;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* out) {
  *out << o.fixes.size() << " fixes:";
  for (const Position& p : o.fixes)
    *out << " (" << p.latitude << ", " << p.longitude << ", " << p.date << " " << p.time << ")";
  *out << "; writes of " << o.writes.size() << " reads at:";
  for (const auto& [at, bytes] : o.writes)
    *out << " " << at.count() << " ms (" << bytes.size() << " bytes)";
  *out << "; speeds:";
  for (const auto& [at, speed] : o.speeds) *out << " " << speed << " at " << at.count() << " ms";
}

struct Case {
  std::string name;
  Line line;
  std::vector<Read> reads;
  Outcome expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The line starts at the serial layer's default, 9600 baud.
constexpr std::int32_t first_speed = 9600;

Outcome run(const Line& line, const std::vector<Read>& reads) {
  Reader reader(line);
  const Reader::Clock::time_point start{};
  std::int32_t speed = first_speed;
  Outcome outcome;
  for (const Read& read : reads) {
    Step step = reader.read(read.bytes, speed, start + read.at);
    for (Position& fix : step.fixes) outcome.fixes.push_back(std::move(fix));
    if (!step.to_write.empty()) {
      if (!outcome.writes.empty() && outcome.writes.back().first == read.at) {
        outcome.writes.back().second += step.to_write;
      } else {
        outcome.writes.emplace_back(read.at, step.to_write);
      }
    }
    if (step.speed) {
      outcome.speeds.emplace_back(read.at, *step.speed);
      speed = *step.speed;
    }
  }
  return outcome;
}

// `reads` with each cut in two at byte `split` (those not as long left
// whole), both halves read at its time; or, with `split` 0, each byte a read.
std::vector<Read> cut(const std::vector<Read>& reads, std::size_t split) {
  std::vector<Read> out;
  for (const Read& read : reads) {
    if (split == 0 && read.bytes.size() > 1) {
      for (const char byte : read.bytes) out.push_back({read.at, std::string(1, byte)});
    } else if (split > 0 && split < read.bytes.size()) {
      out.push_back({read.at, read.bytes.substr(0, split)});
      out.push_back({read.at, read.bytes.substr(split)});
    } else {
      out.push_back(read);
    }
  }
  return out;
}

// Something every `every` from `from` to before `to`.
std::vector<Read> each(std::chrono::milliseconds from, std::chrono::milliseconds to,
                       std::chrono::milliseconds every, const std::string& bytes) {
  std::vector<Read> reads;
  for (auto at = from; at < to; at += every) reads.push_back({at, bytes});
  return reads;
}

// The reads of both, in the order of their times.
std::vector<Read> operator+(std::vector<Read> a, const std::vector<Read>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::stable_sort(a.begin(), a.end(), [](const Read& x, const Read& y) { return x.at < y.at; });
  return a;
}

// The receivers here are live ones: their sentences carry today's date.
const testing::Day today = testing::utc_day();

std::string rmc(const std::string& date = today.ddmmyy) {
  return nmea_sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4," + date + ",003.1,W");
}
// Its fix, with every digit the sentence gave.
Position munich(const std::string& date = today.iso) {
  return {"48.11730", "11.51667", date, "12:35:19"};
}

const std::string gga =
    nmea_sentence("GNGGA,095959.00,5130.77402,N,00005.23591,W,1,08,1.02,35.2,M,45.7,M,,");
const std::string gsv = nmea_sentence("GPGSV,1,1,01,05,42,289,31");
const std::string nav_pvt = ubx_frame(0x01, 0x07, std::string(92, '\x01'));
const std::string sirf_navigation = sirf_frame(std::string(41, '\x02'));
// Bytes that are no line at any speed: no "$", no header, no line end.
const std::string noise(40, '\xaa');

// UART1's CFG-PRT answer: 8N1 at 9600, UBX out only; and the same with NMEA.
std::string port_config() {
  std::string config(20, '\0');
  config[0] = 1;
  config[4] = '\xc0';
  config[5] = 0x08;
  config[9] = 0x25;
  config[10] = '\x80';
  config[12] = 0x07;
  config[14] = 0x01;
  return config;
}
const std::string port_answer = ubx_frame(0x06, 0x00, port_config());
const std::string port_with_nmea = protocol_switch::ubx_port_with_nmea(port_config()).value();

constexpr Line serial_port{.writable = true, .hunts_speed = true};
constexpr Line read_only_port{.writable = false, .hunts_speed = true};
constexpr Line network{.writable = false, .hunts_speed = false};

std::vector<Case> cases() {
  const std::string two_fixes =
      gga + rmc() + gsv +
      nmea_sentence("GNRMC,100001.50,V,3351.8311,S,15112.5581,E,,," + today.ddmmyy + ",,,A,V");
  const Position sydney{"-33.863852", "151.209302", today.iso, "10:00:01.50"};
  const std::string rollover_behind = testing::utc_day(-nmea::week_rollover_days).ddmmyy;
  const std::string half_rmc = rmc().substr(0, 30);
  return {
      // Fixes.
      {"each_rmc_a_fix_in_order_the_rest_none",
       serial_port,
       {{0ms, two_fixes}, {1s, gga + gsv}, {2s, rmc()}},
       {{munich(), sydney, munich()}, {}, {}}},
      {"sentences_without_the_four_values_none",
       serial_port,
       {{0ms, nmea_sentence("GNRMC,100010.00,V,,,,,,," + today.ddmmyy + ",,,N,V")},
        {1s, nmea_sentence("GNRMC,100010.00,A,5130.77402,N,00005.23591,W,0.012,,,,,A,V")},
        {2s, "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6C\r\n"}},
       {}},
      {"a_date_1024_weeks_back_is_today",
       serial_port,
       {{0ms, rmc(rollover_behind)}},
       {{munich()}, {}, {}}},
      {"a_sentence_a_byte_a_read",
       serial_port,
       [] {
         std::vector<Read> reads;
         for (char byte : rmc())
           reads.push_back({2ms * static_cast<int>(reads.size()), std::string(1, byte)});
         return reads;
       }(),
       {{munich()}, {}, {}}},
      // On a serial line the hunt would not wait so long for a line's end.
      {"silent_reads_between_the_halves_of_a_sentence",
       network,
       {{0ms, half_rmc}, {3s, ""}, {6s, ""}, {6100ms, rmc().substr(half_rmc.size())}},
       {{munich()}, {}, {}}},

      // Asking for NMEA: only a receiver that showed its binary protocol, and
      // only on a line that may be written to.
      {"nmea_alone_is_never_written_to",
       serial_port,
       each(0ms, 12s, 1s, rmc()) + std::vector<Read>{{15s, ""}, {20s, ""}},
       {std::vector<Position>(12, munich()), {}, {}}},
      {"ubx_asked_then_the_port_answered_with_nmea_added",
       serial_port,
       std::vector<Read>{{0ms, nav_pvt}, {100ms, port_answer}, {1s, rmc()}} +
           each(2s, 8s, 1s, nav_pvt),
       {{munich()}, {{0ms, ubx_request()}, {100ms, port_with_nmea}}, {}}},
      // A receiver that sends each second is never silent: one that missed
      // the first request is asked again all the same.
      {"ubx_each_second_asked_again_after_5_s_without_a_silent_read",
       serial_port,
       each(0ms, 12s, 1s, nav_pvt),
       {{}, {{0ms, ubx_request()}, {5s, ubx_request()}}, {}}},
      {"ubx_asked_again_on_a_silent_read",
       serial_port,
       {{0ms, nav_pvt}, {3s, ""}, {6s, ""}, {9s, ""}, {12s, ""}},
       {{}, {{0ms, ubx_request()}, {6s, ubx_request()}}, {}}},
      // A u-blox left with UBX and NMEA both on: it speaks NMEA already.
      {"ubx_beside_nmea_is_never_written_to",
       serial_port,
       each(0ms, 12s, 1s, rmc() + nav_pvt) + each(12s, 14s, 1s, nav_pvt + rmc()),
       {std::vector<Position>(14, munich()), {}, {}}},
      {"sirf_asked_at_the_lines_speed_then_once_more",
       serial_port,
       each(0ms, 12s, 200ms, sirf_navigation),
       {{}, {{0ms, sirf_request(first_speed)}, {5s, sirf_request(first_speed)}}, {}}},
      {"broken_frames_are_never_answered",
       serial_port,
       each(0ms, 12s, 1s, nav_pvt.substr(0, nav_pvt.size() - 1) + "\x00" + rmc()),
       {std::vector<Position>(12, munich()), {}, {}}},
      {"a_read_only_port_is_never_written_to",
       read_only_port,
       each(0ms, 12s, 1s, nav_pvt) + std::vector<Read>{{12s, port_answer}, {15s, ""}, {20s, ""}},
       {}},
      {"a_network_source_is_never_written_to",
       network,
       each(0ms, 12s, 1s, sirf_navigation) + std::vector<Read>{{15s, ""}, {20s, ""}},
       {}},

      // The speed hunt.
      {"noise_goes_round_the_speeds",
       serial_port,
       each(0ms, 10600ms, 100ms, noise),
       {{},
        {},
        [] {
          std::vector<std::pair<std::chrono::milliseconds, std::int32_t>> speeds;
          for (std::size_t i = 0; i < line_speed::order.size() + 1; ++i)
            speeds.emplace_back(1500ms * (i + 1), line_speed::order[i % line_speed::order.size()]);
          return speeds;
        }()}},
      {"sentences_settle_the_hunt",
       serial_port,
       each(0ms, 6s, 100ms, noise) + each(50ms, 6s, 1s, rmc()),
       {std::vector<Position>(6, munich()), {}, {}}},
      // A receiver left in SiRF binary at 9600: the hunt stays there, and the
      // request asks for the speed it is read at.
      {"binary_frames_settle_the_hunt",
       serial_port,
       each(0ms, 6s, 100ms, noise) + each(50ms, 6s, 200ms, sirf_navigation),
       {{}, {{50ms, sirf_request(first_speed)}, {5050ms, sirf_request(first_speed)}}, {}}},
      {"a_silent_line_keeps_its_speed",
       serial_port,
       {{0ms, noise}, {3s, ""}, {6s, ""}, {9s, ""}},
       {}},
      {"a_network_source_is_never_hunted", network, each(0ms, 6s, 100ms, noise), {}},
      // The read that changes the speed drops what the line held: the rest of
      // a sentence and of a frame begun at the old speed are no line at the
      // new one. At the new speed the reader reads on.
      {"a_speed_change_drops_the_sentence_begun_before_it",
       serial_port,
       {{0ms, noise},
        {1400ms, rmc().substr(0, 20)},
        {2000ms, rmc().substr(20, 10)},
        {2100ms, rmc().substr(30)},
        {2200ms, rmc()}},
       {{munich()}, {}, {{2000ms, line_speed::order[0]}}}},
      {"a_speed_change_drops_the_frame_begun_before_it",
       serial_port,
       {{0ms, noise},
        {1400ms, nav_pvt.substr(0, 50)},
        {1500ms, nav_pvt.substr(50, 10)},
        {1600ms, nav_pvt.substr(60)},
        {1700ms, rmc()}},
       {{munich()}, {}, {{1500ms, line_speed::order[0]}}}},
  };
}

class Reading : public ::testing::TestWithParam<Case> {};

TEST_P(Reading, GivesTheFixesWritesAndSpeedsHoweverTheReadsAreCut) {
  const Case& c = GetParam();
  ASSERT_EQ(run(c.line, c.reads), c.expected);
  std::size_t longest = 0;
  for (const Read& read : c.reads) longest = std::max(longest, read.bytes.size());
  for (std::size_t split = 0; split < longest; ++split)
    ASSERT_EQ(run(c.line, cut(c.reads, split)), c.expected)
        << (split == 0 ? "byte by byte" : "each read cut at byte " + std::to_string(split));
}

INSTANTIATE_TEST_SUITE_P(Reader, Reading, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarnwick::receiver
