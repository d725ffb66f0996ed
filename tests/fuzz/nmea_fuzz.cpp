// Feeds arbitrary bytes to the NMEA reader and to the binary frame recogniser
// beside it: no crash, no sanitizer report, the same sentences however the
// bytes are cut into reads, values that hold nothing but digits and their
// separators, and only frames that were sent whole. (Which of two frames
// with good checksums, one inside the other, is found depends on where the
// reads cut them: no receiver sends such.) Then to the receiver's reader
// whole, in reads as above with the clock moving on between them and now and
// then a silent read, on a serial port and on a network source: fixes of such values, dated no
// earlier than the program; nothing written where the line may not be, and
// only whole frames where it may; speeds only from the hunt's list, and only
// where the line hunts; and, on a line that does not hunt, which keeps every
// byte, the fixes of the sentences the bytes hold.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/receiver/binary_frames.h"
#include "lib/receiver/build_date.h"
#include "lib/receiver/line_speed.h"
#include "lib/receiver/nmea.h"
#include "lib/receiver/reader.h"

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

// Whether `bytes` are whole UBX or SiRF frames back to back, as every
// request is.
bool whole_frames(std::string_view bytes) {
  tarnwick::binary_frames::Recogniser recogniser;
  recogniser.feed(bytes);
  std::string again;
  while (auto found = recogniser.next())
    again += found->protocol == tarnwick::binary_frames::Protocol::ubx
                 ? tarnwick::binary_frames::ubx_frame(found->message_class, found->message_id,
                                                      found->payload)
                 : tarnwick::binary_frames::sirf_frame(found->payload);
  return again == bytes;
}

std::string summary(const tarnwick::Position& fix) {
  for (const std::string* value : {&fix.latitude, &fix.longitude, &fix.date, &fix.time})
    check_value(*value);
  if (fix.date < tarnwick::build_date()) std::abort();
  return fix.latitude + "|" + fix.longitude + "|" + fix.date + "|" + fix.time;
}

// The fixes of the reader on `line`, given the bytes in reads as `frame`
// cuts them, the clock moved on by up to about 4 s before each, and every
// seventh read a silent one before it.
std::vector<std::string> read_whole(std::string_view bytes, std::size_t stride,
                                    tarnwick::receiver::Line line) {
  using tarnwick::receiver::Reader;
  Reader reader(line);
  Reader::Clock::time_point now{};
  std::int32_t speed = 9600;
  std::vector<std::string> fixes;
  const auto step = [&](std::string_view read) {
    const tarnwick::receiver::Step step = reader.read(read, speed, now);
    for (const tarnwick::Position& fix : step.fixes) fixes.push_back(summary(fix));
    if (!step.to_write.empty() && (!line.writable || !whole_frames(step.to_write))) std::abort();
    if (step.speed) {
      const auto& order = tarnwick::line_speed::order;
      if (!line.hunts_speed || std::find(order.begin(), order.end(), *step.speed) == order.end())
        std::abort();
      speed = *step.speed;
    }
  };
  std::size_t count = 0;
  while (!bytes.empty()) {
    const std::size_t shift = count++ % 8;
    now += std::chrono::milliseconds((stride >> shift) % 4001);
    if (count % 7 == 0) step({});
    const std::size_t size = std::min(bytes.size(), 1 + (stride >> shift) % 97);
    step(bytes.substr(0, size));
    bytes.remove_prefix(size);
  }
  return fixes;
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

  // The fixes of the sentences, as a line that keeps every byte gives them.
  std::vector<std::string> fixes;
  Framer all;
  all.feed(bytes);
  while (auto s = all.next())
    if (s->latitude && s->longitude && s->time && s->date)
      fixes.push_back(summary(tarnwick::Position{
          *s->latitude, *s->longitude,
          tarnwick::nmea::after_week_rollovers(*s->date, tarnwick::build_date()), *s->time}));
  const tarnwick::receiver::Line serial_port{.writable = true, .hunts_speed = true};
  const tarnwick::receiver::Line network{.writable = false, .hunts_speed = false};
  read_whole(bytes, stride, serial_port);
  if (read_whole(bytes, stride, network) != fixes) std::abort();
  return 0;
}
