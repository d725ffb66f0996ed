#include "lib/receiver/binary_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/golden.h"
#include "support/hex.h"
#include "support/nmea_sentence.h"

namespace tarnwick::binary_frames {
namespace {

using testing::from_hex;

// Frames as receivers send them, byte for byte.
// UBX-ACK-ACK of a CFG-PRT.
const std::string ack_ack = from_hex("b5 62 05 01 02 00 06 00 0e 37");
// UBX-CFG-PRT poll of the port in use: no payload.
const std::string cfg_prt_poll = from_hex("b5 62 06 00 00 00 06 18");
// UBX-NAV-STATUS: iTOW 0x12345678, 3D fix, flags, fixStat, flags2, ttff, msss.
const std::string nav_status =
    from_hex("b5 62 01 03 10 00 78 56 34 12 03 dd 00 00 10 27 00 00 20 4e 00 00 ad 57");
// SiRF message 129, switch to NMEA at 9600 baud, as SiRF's manual gives it.
const std::string sirf_129 = from_hex(
    "a0 a2 00 18 81 02 01 01 00 01 01 01 05 01 01 01 00 01 00 01 00 01 00 01 00 01 25 80"
    " 01 3a b0 b3");

const Frame ack_ack_frame{Protocol::ubx, 0x05, 0x01, from_hex("06 00")};
const Frame cfg_prt_poll_frame{Protocol::ubx, 0x06, 0x00, ""};
const Frame nav_status_frame{Protocol::ubx, 0x01, 0x03, nav_status.substr(6, 16)};
const Frame sirf_129_frame{Protocol::sirf, 0, 0x81, sirf_129.substr(4, 24)};

// `frame` with one byte changed.
std::string with_byte(std::string frame, std::size_t at, char value) {
  frame[at] = value;
  return frame;
}

std::vector<Frame> drain(Recogniser& recogniser) {
  std::vector<Frame> out;
  while (auto frame = recogniser.next()) out.push_back(std::move(*frame));
  return out;
}

std::vector<Frame> whole(const std::string& bytes) {
  Recogniser recogniser;
  recogniser.feed(bytes);
  return drain(recogniser);
}

struct Case {
  std::string name;
  std::string input;
  std::vector<Frame> expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::vector<Case> cases() {
  const std::string rmc =
      testing::nmea_sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
  return {
      {"ubx_ack", ack_ack, {ack_ack_frame}},
      {"ubx_without_payload", cfg_prt_poll, {cfg_prt_poll_frame}},
      {"ubx_navigation", nav_status, {nav_status_frame}},
      {"sirf", sirf_129, {sirf_129_frame}},
      {"back_to_back_and_between_sentences",
       rmc + nav_status + ack_ack + rmc + sirf_129 + "\r\n" + cfg_prt_poll,
       {nav_status_frame, ack_ack_frame, sirf_129_frame, cfg_prt_poll_frame}},
      {"junk_and_lone_sync_bytes_before",
       "\xb5\xb5\x62\x62\xa0\xff\xa0" + nav_status,
       {nav_status_frame}},
      // Checksums and framing that do not hold.
      {"ubx_checksum_a_wrong", with_byte(ack_ack, 8, '\x0f'), {}},
      {"ubx_checksum_b_wrong", with_byte(ack_ack, 9, '\x38'), {}},
      {"ubx_payload_byte_changed", with_byte(nav_status, 10, '\x02'), {}},
      {"ubx_length_changed", with_byte(ack_ack, 4, '\x01'), {}},
      {"sirf_checksum_wrong", with_byte(sirf_129, 28, '\x02'), {}},
      {"sirf_payload_byte_changed", with_byte(sirf_129, 12, '\x04'), {}},
      {"sirf_end_sequence_wrong", with_byte(sirf_129, 31, '\xb4'), {}},
      {"sirf_sixteenth_length_bit", with_byte(sirf_129, 2, '\x80'), {}},
      // No payload, so no message id: no frame, though its empty sum holds.
      {"sirf_without_payload", from_hex("a0 a2 00 00 00 00 b0 b3"), {}},
      // A header in line noise claims more bytes than the frame after it
      // takes: the frame is found all the same.
      {"frame_inside_a_false_headers_length",
       from_hex("b5 62 01 07 5c 00 01 02") + ack_ack,
       {ack_ack_frame}},
      {"frame_after_an_overlong_claim", from_hex("a0 a2 7f ff 01") + sirf_129, {sirf_129_frame}},
      {"frame_after_a_broken_one", with_byte(nav_status, 23, 0) + nav_status, {nav_status_frame}},
      {"unfinished_frame_waits", ack_ack + nav_status.substr(0, 20), {ack_ack_frame}},
  };
}

class Recognising : public ::testing::TestWithParam<Case> {};

// Whole, byte by byte, and at every split into two reads: the same frames.
TEST_P(Recognising, YieldsTheFramesHoweverTheBytesAreRead) {
  const Case& c = GetParam();
  EXPECT_EQ(whole(c.input), c.expected);
  Recogniser bytewise;
  std::vector<Frame> got;
  for (char byte : c.input) {
    bytewise.feed(std::string_view(&byte, 1));
    for (Frame& frame : drain(bytewise)) got.push_back(std::move(frame));
  }
  EXPECT_EQ(got, c.expected) << "byte by byte";
  for (std::size_t split = 0; split <= c.input.size(); ++split) {
    Recogniser recogniser;
    recogniser.feed(std::string_view(c.input).substr(0, split));
    std::vector<Frame> parts = drain(recogniser);
    recogniser.feed(std::string_view(c.input).substr(split));
    for (Frame& frame : drain(recogniser)) parts.push_back(std::move(frame));
    ASSERT_EQ(parts, c.expected) << "split at byte " << split;
  }
}

INSTANTIATE_TEST_SUITE_P(BinaryFrames, Recognising, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(BinaryFrames, WritesFramesAsReceiversDo) {
  EXPECT_EQ(ubx_frame(0x05, 0x01, from_hex("06 00")), ack_ack);
  EXPECT_EQ(ubx_frame(0x06, 0x00, ""), cfg_prt_poll);
  EXPECT_EQ(ubx_frame(0x01, 0x03, nav_status_frame.payload), nav_status);
  EXPECT_EQ(sirf_frame(sirf_129_frame.payload), sirf_129);
}

// A receiver's NMEA holds no frame.
TEST(BinaryFrames, NmeaTextHoldsNone) {
  const std::string stream = testing::golden("receiver.nmea");
  ASSERT_FALSE(stream.empty());
  EXPECT_EQ(whole(stream), std::vector<Frame>{});
}

}  // namespace
}  // namespace tarnwick::binary_frames
