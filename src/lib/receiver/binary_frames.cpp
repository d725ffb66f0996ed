/*
 * Builds UBX and SiRF frames and finds them again in a byte stream. Recogniser::feed() appends to
 * pending_; next() tries ubx_at() or sirf_at() at each header it meets and takes out the first
 * whole frame. It gives one frame a call, so a caller repeats it until it returns nothing.
 * Builders and parsers share fletcher() and sirf_sum(), which keeps the two directions in step.
 */
#include "lib/receiver/binary_frames.h"

namespace tarnwick::binary_frames {
namespace {

constexpr char ubx_sync[] = "\xB5\x62";
constexpr char sirf_start[] = "\xA0\xA2";
constexpr char sirf_end[] = "\xB0\xB3";

std::uint8_t byte_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]);
}

// The two checksum bytes of UBX over `bytes` (class to payload).
std::string fletcher(std::string_view bytes) {
  // Both sums wrap at 256. `b` adds up the running values of `a`, so order counts: bytes 1, 2 give
  // 3 and 4, while 2, 1 give 3 and 5.
  std::uint8_t a = 0, b = 0;
  for (char c : bytes) {
    a = static_cast<std::uint8_t>(a + static_cast<std::uint8_t>(c));
    b = static_cast<std::uint8_t>(b + a);
  }
  return {static_cast<char>(a), static_cast<char>(b)};
}

std::uint16_t sirf_sum(std::string_view payload) {
  unsigned sum = 0;
  for (char c : payload) sum += static_cast<std::uint8_t>(c);
  return static_cast<std::uint16_t>(sum & 0x7fff);
}

// What the bytes from a header on hold.
struct Candidate {
  enum { whole, incomplete, broken } state;
  Frame frame{};
  std::size_t size = 0;  // of the whole frame
};

Candidate ubx_at(std::string_view bytes) {
  // Six bytes reach to the end of the length field, which has to be read first.
  if (bytes.size() < 6) return {Candidate::incomplete};
  const std::size_t length = byte_at(bytes, 4) | static_cast<std::size_t>(byte_at(bytes, 5)) << 8;
  // Judged before waiting for the payload, so that a length of 60000 read from noise is refused at
  // once.
  if (length > max_payload) return {Candidate::broken};
  // The 8 are sync, class, id, length and checksum. A payload of 2 bytes makes a frame of 10, its
  // checksum at offsets 8 and 9.
  const std::size_t size = 8 + length;
  if (bytes.size() < size) return {Candidate::incomplete};
  if (fletcher(bytes.substr(2, 4 + length)) != bytes.substr(6 + length, 2))
    return {Candidate::broken};
  return {
      Candidate::whole,
      {Protocol::ubx, byte_at(bytes, 2), byte_at(bytes, 3), std::string(bytes.substr(6, length))},
      size};
}

Candidate sirf_at(std::string_view bytes) {
  if (bytes.size() < 4) return {Candidate::incomplete};
  const std::size_t length = static_cast<std::size_t>(byte_at(bytes, 2)) << 8 | byte_at(bytes, 3);
  // An empty payload has no first byte to read as the message id below.
  if (length == 0 || length > max_payload) return {Candidate::broken};  // also a 16th bit
  const std::size_t size = 8 + length;
  if (bytes.size() < size) return {Candidate::incomplete};
  const std::string_view payload = bytes.substr(4, length);
  const std::uint16_t sum = sirf_sum(payload);
  if (byte_at(bytes, 4 + length) != sum >> 8 || byte_at(bytes, 5 + length) != (sum & 0xff) ||
      bytes.substr(6 + length, 2) != sirf_end)
    return {Candidate::broken};
  return {Candidate::whole, {Protocol::sirf, 0, byte_at(payload, 0), std::string(payload)}, size};
}

}  // namespace

// A payload over max_payload is still framed, but ubx_at() refuses it. The length goes low byte
// first: 300 is written 0x2C 0x01.
std::string ubx_frame(std::uint8_t message_class, std::uint8_t message_id,
                      std::string_view payload) {
  std::string body;
  body += static_cast<char>(message_class);
  body += static_cast<char>(message_id);
  body += static_cast<char>(payload.size() & 0xff);
  body += static_cast<char>(payload.size() >> 8 & 0xff);
  body.append(payload);
  // The checksum leaves out the sync bytes, as ubx_at() does when it starts at offset 2.
  return ubx_sync + body + fletcher(body);
}

std::string sirf_frame(std::string_view payload) {
  const std::uint16_t sum = sirf_sum(payload);
  std::string frame = sirf_start;
  frame += static_cast<char>(payload.size() >> 8 & 0x7f);
  frame += static_cast<char>(payload.size() & 0xff);
  frame.append(payload);
  frame += static_cast<char>(sum >> 8);
  frame += static_cast<char>(sum & 0xff);
  return frame + sirf_end;
}

void Recogniser::feed(std::string_view bytes) { pending_.append(bytes); }

std::optional<Frame> Recogniser::next() {
  const std::string_view bytes = pending_;
  // The first header whose frame has not come whole yet: the bytes from it on
  // are kept. A whole frame after it lies inside its claimed length, so that
  // header was line noise.
  std::size_t waiting = std::string_view::npos;
  // A header takes two bytes, so a lone last byte is left to the code after the loop.
  for (std::size_t at = 0; at + 1 < bytes.size(); ++at) {
    Candidate found{Candidate::broken};
    const std::string_view from = bytes.substr(at);
    if (from.starts_with(ubx_sync)) {
      found = ubx_at(from);
    } else if (from.starts_with(sirf_start)) {
      found = sirf_at(from);
    } else {
      continue;
    }
    if (found.state == Candidate::whole) {
      // Drops the junk before the frame too. `bytes` and `from` view pending_ and must not be used
      // after this; the frame holds its own copy of the payload.
      pending_.erase(0, at + found.size);
      return std::move(found.frame);
    }
    if (found.state == Candidate::incomplete && waiting == std::string_view::npos) waiting = at;
  }
  // Headers before `waiting` were all broken, so no frame can start there, and the next call
  // begins at the one still incomplete.
  if (waiting != std::string_view::npos) {
    pending_.erase(0, waiting);
  } else if (!pending_.empty() &&
             (pending_.back() == ubx_sync[0] || pending_.back() == sirf_start[0])) {
    pending_.erase(0, pending_.size() - 1);  // the first byte of a header, perhaps
  } else {
    pending_.clear();
  }
  return std::nullopt;
}

}  // namespace tarnwick::binary_frames
