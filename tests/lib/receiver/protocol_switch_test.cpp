#include "lib/receiver/protocol_switch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/hex.h"

namespace tarnwick::protocol_switch {
namespace {

using namespace std::chrono_literals;
using binary_frames::Frame;
using binary_frames::Protocol;
using testing::from_hex;

// The CFG-PRT poll of the port in use, then CFG-VALSET in RAM of
// CFG-USBOUTPROT-NMEA (0x10780002) and of CFG-UART1OUTPROT-NMEA (0x10740002).
const std::string ubx_asks = from_hex(
    "b5 62 06 00 00 00 06 18"
    " b5 62 06 8a 09 00 00 01 00 00 02 00 78 10 01 25 c4"
    " b5 62 06 8a 09 00 00 01 00 00 02 00 74 10 01 21 b8");
// Message 129 at 38400 baud: GGA, GSA, GSV and RMC each second, with checksums.
const std::string sirf_asks_38400 = from_hex(
    "a0 a2 00 18 81 02 01 01 00 01 01 01 01 01 01 01 00 01 00 01 00 01 00 01 00 00 96 00"
    " 01 26 b0 b3");
// UART1's CFG-PRT answer: 8N1 at 38400, UBX, NMEA and RTCM in, UBX out.
const std::string uart1_ubx_out =
    from_hex("01 00 00 00 c0 08 00 00 00 96 00 00 07 00 01 00 00 00 00 00");
// The same, sent back with NMEA out too.
const std::string uart1_with_nmea =
    from_hex("b5 62 06 00 14 00 01 00 00 00 c0 08 00 00 00 96 00 00 07 00 03 00 00 00 00 00 83 90");

const Frame nav_pvt{Protocol::ubx, 0x01, 0x07, std::string(92, '\0')};
const Frame port_answer{Protocol::ubx, 0x06, 0x00, uart1_ubx_out};
const Frame port_answer_with_nmea{Protocol::ubx, 0x06, 0x00, uart1_with_nmea.substr(6, 20)};
const Frame port_poll{Protocol::ubx, 0x06, 0x00, ""};
const Frame sirf_navigation{Protocol::sirf, 0, 0x02, std::string(41, '\x02')};

// One event: a frame, an NMEA sentence, or a read that brought neither, at
// `at` after the start, the line at 38400 baud.
struct Event {
  std::chrono::milliseconds at;
  std::optional<Frame> frame = std::nullopt;
  bool nmea = false;
};

struct Case {
  std::string name;
  std::vector<Event> events;
  std::string written;  // everything written, in order
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string run(const std::vector<Event>& events) {
  Switch to_nmea;
  const Switch::Clock::time_point start{};
  std::string written;
  for (const Event& event : events) {
    if (event.nmea) to_nmea.nmea_sentence();
    if (event.frame) written += to_nmea.after_frame(*event.frame, 38400, start + event.at);
    written += to_nmea.after_read(38400, start + event.at);
  }
  return written;
}

std::vector<Case> cases() {
  const Event quiet{0ms};
  return {
      {"nmea_alone_is_never_answered", {{0ms, {}, true}, {6s, {}, true}, {20s}}, ""},
      {"frames_after_nmea_are_never_answered",
       {{0ms, {}, true}, {100ms, nav_pvt}, {200ms, port_answer}, {10s, nav_pvt}},
       ""},
      {"reads_without_frames_write_nothing", {quiet, {3s}, {6s}, {30s}}, ""},
      {"ubx_asked_once_and_the_port_answered",
       {{0ms, nav_pvt},
        {100ms, nav_pvt},
        {200ms, port_answer},
        {300ms, port_answer},  // a second answer is not answered
        {1s, {}, true},
        {6s, nav_pvt},
        {30s}},
       ubx_asks + uart1_with_nmea},
      {"ubx_asked_again_after_5_s_without_nmea_then_never",
       {{0ms, nav_pvt},
        {1s, port_answer},
        {4900ms, nav_pvt},
        {5s, nav_pvt},
        {5100ms, port_answer},
        {10s, nav_pvt},
        {11s, port_answer},
        {60s, nav_pvt}},
       ubx_asks + uart1_with_nmea + ubx_asks + uart1_with_nmea},
      {"the_second_request_comes_on_a_read_without_frames",
       {{0ms, nav_pvt}, {5s}, {10s}},
       ubx_asks + ubx_asks},
      {"a_port_with_nmea_out_already_is_not_written_back",
       {{0ms, nav_pvt}, {100ms, port_answer_with_nmea}},
       ubx_asks},
      {"a_port_poll_is_no_answer", {{0ms, nav_pvt}, {100ms, port_poll}}, ubx_asks},
      // A line that echoes what is written to it brings the poll back before
      // the answer.
      {"an_echoed_poll_is_no_answer",
       {{0ms, nav_pvt}, {100ms, port_poll}, {200ms, port_answer}},
       ubx_asks + uart1_with_nmea},
      {"a_first_port_answer_is_a_first_frame", {{0ms, port_answer}, {100ms, nav_pvt}}, ubx_asks},
      {"sirf_asked_at_the_lines_speed_then_once_more",
       {{0ms, sirf_navigation}, {1s, sirf_navigation}, {5s, sirf_navigation}, {10s}, {20s}},
       sirf_asks_38400 + sirf_asks_38400},
      {"sirf_that_switches_is_asked_once",
       {{0ms, sirf_navigation}, {1s, {}, true}, {6s, sirf_navigation}},
       sirf_asks_38400},
      {"a_port_answer_from_a_sirf_receiver_is_not_answered",
       {{0ms, sirf_navigation}, {100ms, port_answer}},
       sirf_asks_38400},
  };
}

class Switching : public ::testing::TestWithParam<Case> {};

TEST_P(Switching, WritesOnlyWhatAReceiverThatShowedItsProtocolIsAsked) {
  EXPECT_EQ(run(GetParam().events), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(ProtocolSwitch, Switching, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// The bit rate field of message 129 has 16 bits: 115200 asks for 57600.
TEST(ProtocolSwitch, SirfSpeedsAsTheMessageCarriesThem) {
  for (const auto& [speed, field] :
       {std::pair{4800, "12 c0"}, {9600, "25 80"}, {57600, "e1 00"}, {115200, "e1 00"}}) {
    const std::string request = sirf_request(speed);
    ASSERT_EQ(request.size(), 32u);
    EXPECT_EQ(request.substr(26, 2), from_hex(field)) << speed;
  }
}

}  // namespace
}  // namespace tarnwick::protocol_switch
