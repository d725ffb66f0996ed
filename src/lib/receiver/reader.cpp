#include "lib/receiver/reader.h"

#include "lib/receiver/build_date.h"

namespace tarnwick::receiver {
namespace {

std::optional<Position> fix_of(const nmea::Sentence& s) {
  if (!s.latitude || !s.longitude || !s.time || !s.date) return std::nullopt;
  // A live receiver's date is not older than the program reading it.
  return Position{*s.latitude, *s.longitude, nmea::after_week_rollovers(*s.date, build_date()),
                  *s.time};
}

}  // namespace

Reader::Reader(Line line) : line_(line) {}

Step Reader::read(std::string_view bytes, std::int32_t speed, Clock::time_point now) {
  Step step;
  // A silent read changes nothing but the time: the switch's second request
  // may be due; a silent line never changes speed.
  if (bytes.empty()) {
    if (line_.writable) step.to_write = to_nmea_.after_read(speed, now);
    return step;
  }
  framer_.feed(bytes);
  frames_.feed(bytes);
  // A sentence comes out of the framer only if its checksum matched (or it
  // carries none, as a few old receivers send them); so does a binary frame.
  // Either says the line speed is right.
  bool good_line = false;
  while (const std::optional<nmea::Sentence> sentence = framer_.next()) {
    good_line = true;
    to_nmea_.nmea_sentence();
    if (std::optional<Position> fix = fix_of(*sentence)) step.fixes.push_back(std::move(*fix));
  }
  while (const std::optional<binary_frames::Frame> frame = frames_.next()) {
    good_line = true;
    if (line_.writable) step.to_write += to_nmea_.after_frame(*frame, speed, now);
  }
  // After a read that brought bytes too: a receiver that sends each second is
  // never silent, and one that missed the first request still gets the second.
  if (line_.writable) step.to_write += to_nmea_.after_read(speed, now);
  if (line_.hunts_speed) {
    step.speed = hunt_.after_read(good_line, framer_.inside_line(), now);
    if (step.speed) start_again();
  }
  return step;
}

// The first line at the new speed is broken off; the framer drops it as junk
// before the next "$".
void Reader::start_again() {
  framer_ = nmea::Framer();
  frames_ = binary_frames::Recogniser();
}

}  // namespace tarnwick::receiver
