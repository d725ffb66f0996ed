#include "lib/receiver/protocol_switch.h"

#include <algorithm>

namespace tarnwick::protocol_switch {
namespace {

using binary_frames::Protocol;

constexpr std::uint8_t ubx_cfg = 0x06;
constexpr std::uint8_t ubx_cfg_prt = 0x00;
constexpr std::uint8_t ubx_cfg_valset = 0x8a;
constexpr std::size_t cfg_prt_size = 20;
constexpr std::size_t out_proto_mask = 14;  // its offset in CFG-PRT, little-endian
constexpr std::uint8_t nmea_bit = 0x02;

constexpr std::uint32_t cfg_usboutprot_nmea = 0x10780002;
constexpr std::uint32_t cfg_uart1outprot_nmea = 0x10740002;

// CFG-VALSET, version 0, RAM layer only, setting one one-byte key to 1.
std::string valset_ram(std::uint32_t key) {
  std::string payload = {0x00, 0x01, 0x00, 0x00};
  for (int shift = 0; shift < 32; shift += 8) payload += static_cast<char>(key >> shift & 0xff);
  payload += '\x01';
  return binary_frames::ubx_frame(ubx_cfg, ubx_cfg_valset, payload);
}

// SiRF's rate fields: a sentence's period in seconds (0 for none), then 1 for
// its checksum.
constexpr char once_a_second[] = {1, 1};
constexpr char never[] = {0, 1};

}  // namespace

std::string ubx_request() {
  // An empty CFG-PRT poll asks for the port the poll came in on.
  return binary_frames::ubx_frame(ubx_cfg, ubx_cfg_prt, "") + valset_ram(cfg_usboutprot_nmea) +
         valset_ram(cfg_uart1outprot_nmea);
}

std::string sirf_request(std::int32_t speed) {
  // The bit rate field has 16 bits: at 115200 the receiver is asked for its
  // fastest that fits, and the line speed hunt finds it there.
  const auto bit_rate = static_cast<std::uint16_t>(std::clamp<std::int32_t>(speed, 1200, 57600));
  std::string payload = {'\x81', 0x02};  // switch to NMEA; debug messages as they were
  for (const char* rate : {once_a_second /* GGA */, never /* GLL */, once_a_second /* GSA */,
                           once_a_second /* GSV */, once_a_second /* RMC */, never /* VTG */,
                           never /* MSS */, never /* EPE */, never /* ZDA */})
    payload.append(rate, 2);
  payload.append(2, '\0');  // unused
  payload += static_cast<char>(bit_rate >> 8);
  payload += static_cast<char>(bit_rate & 0xff);
  return binary_frames::sirf_frame(payload);
}

std::optional<std::string> ubx_port_with_nmea(std::string_view payload) {
  if (payload.size() != cfg_prt_size) return std::nullopt;
  if ((static_cast<std::uint8_t>(payload[out_proto_mask]) & nmea_bit) != 0) return std::nullopt;
  std::string with_nmea(payload);
  with_nmea[out_proto_mask] = static_cast<char>(with_nmea[out_proto_mask] | nmea_bit);
  return binary_frames::ubx_frame(ubx_cfg, ubx_cfg_prt, with_nmea);
}

std::string Switch::request(std::int32_t speed, Clock::time_point now) {
  ++requests_;
  requested_at_ = now;
  answered_ = false;
  return *protocol_ == Protocol::ubx ? ubx_request() : sirf_request(speed);
}

std::string Switch::after_frame(const binary_frames::Frame& frame, std::int32_t speed,
                                Clock::time_point now) {
  if (speaks_nmea_) return {};
  if (!protocol_) {
    protocol_ = frame.protocol;
    return request(speed, now);
  }
  const bool port_answer = frame.protocol == Protocol::ubx && frame.message_class == ubx_cfg &&
                           frame.message_id == ubx_cfg_prt;
  if (*protocol_ != Protocol::ubx || !port_answer || answered_) return {};
  if (frame.payload.size() != cfg_prt_size) return {};  // a poll, not an answer
  answered_ = true;
  return ubx_port_with_nmea(frame.payload).value_or(std::string());
}

std::string Switch::after_read(std::int32_t speed, Clock::time_point now) {
  if (speaks_nmea_ || requests_ != 1 || now - requested_at_ < retry) return {};
  return request(speed, now);
}

}  // namespace tarnwick::protocol_switch
