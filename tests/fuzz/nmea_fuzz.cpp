// Feeds arbitrary bytes to the NMEA reader and to the binary frame recogniser
// beside it: no crash, no sanitizer report, the same sentences however the
// bytes are cut into reads, values that hold nothing but digits and their
// separators, and only frames that were sent whole. (Which of two frames
// with good checksums, one inside the other, is found depends on where the
// reads cut them: no receiver sends such.)

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/receiver/binary_frames.h"
#include "lib/receiver/nmea.h"

namespace {

using tarnwick::nmea::Framer;
using tarnwick::nmea::Sentence;

void check_value(const std::optional<std::string>& value) {
  if (!value) return;
  if (value->empty()) std::abort();
  for (char c : *value) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == ':' || c == '-')) std::abort();
  }
}

std::string summary(const Sentence& s) {
  check_value(s.latitude);
  check_value(s.longitude);
  check_value(s.time);
  check_value(s.date);
  std::string out = s.talker + s.type;
  for (const auto& v : {s.latitude, s.longitude, s.time, s.date}) out += "|" + v.value_or("-");
  for (const std::string& f : s.fields) out += "," + f;
  return out;
}

// Cuts the input into reads of the sizes `stride` gives, one after another.
std::vector<std::string> frame(std::string_view bytes, std::size_t stride) {
  Framer framer;
  std::vector<std::string> out;
  std::size_t step = 0;
  while (!bytes.empty()) {
    const std::size_t size = std::min(bytes.size(), 1 + (stride >> (step++ % 8)) % 97);
    framer.feed(bytes.substr(0, size));
    bytes.remove_prefix(size);
    while (auto sentence = framer.next()) out.push_back(summary(*sentence));
  }
  return out;
}

// The frames, in reads as `frame` cuts them, each as its bytes were; the
// bound holds.
std::vector<std::string> frames(std::string_view bytes, std::size_t stride) {
  tarnwick::binary_frames::Recogniser recogniser;
  std::vector<std::string> out;
  std::size_t step = 0;
  while (!bytes.empty()) {
    const std::size_t size = std::min(bytes.size(), 1 + (stride >> (step++ % 8)) % 97);
    recogniser.feed(bytes.substr(0, size));
    bytes.remove_prefix(size);
    while (auto found = recogniser.next()) {
      if (found->payload.size() > tarnwick::binary_frames::max_payload) std::abort();
      const std::string again = found->protocol == tarnwick::binary_frames::Protocol::ubx
                                    ? tarnwick::binary_frames::ubx_frame(
                                          found->message_class, found->message_id, found->payload)
                                    : tarnwick::binary_frames::sirf_frame(found->payload);
      out.push_back(again);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto sentence = tarnwick::nmea::parse_sentence(bytes)) summary(*sentence);

  Framer whole;
  whole.feed(bytes);
  std::vector<std::string> expected;
  while (auto sentence = whole.next()) expected.push_back(summary(*sentence));

  const std::size_t stride = size > 0 ? data[0] * 131u + size : 1;
  if (frame(bytes, stride) != expected) std::abort();
  if (frame(bytes, 0) != expected) std::abort();  // byte by byte

  for (const std::string& found : frames(bytes, stride))
    if (bytes.find(found) == std::string_view::npos) std::abort();
  return 0;
}
