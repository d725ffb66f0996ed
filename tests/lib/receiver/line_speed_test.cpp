#include "lib/receiver/line_speed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::line_speed {
namespace {

using namespace std::chrono_literals;

// One read that brought bytes: when it came, and what the framer made of it.
struct Read {
  std::chrono::milliseconds at;
  bool good_line = false;
  bool inside_line = false;
};

struct Case {
  std::string name;
  std::vector<Read> reads;
  // The speed switched to after each read, 0 for none.
  std::vector<std::int32_t> switches;
};

// Line noise read every `every` from `from` to before `to`.
std::vector<Read> noise(std::chrono::milliseconds from, std::chrono::milliseconds to,
                        std::chrono::milliseconds every = 100ms) {
  std::vector<Read> reads;
  for (auto at = from; at < to; at += every) reads.push_back({at});
  return reads;
}

std::vector<Read> operator+(std::vector<Read> a, const std::vector<Read>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What a run of `reads` switches to, read by read.
std::vector<std::int32_t> switches_of(const std::vector<Read>& reads) {
  Hunt hunt;
  const Hunt::Clock::time_point start{};
  std::vector<std::int32_t> switched;
  for (const Read& read : reads)
    switched.push_back(
        hunt.after_read(read.good_line, read.inside_line, start + read.at).value_or(0));
  return switched;
}

// The switches of `reads` at the reads that came at these times, 0 elsewhere.
std::vector<std::int32_t> at(const std::vector<Read>& reads,
                             std::vector<std::pair<std::chrono::milliseconds, std::int32_t>> when) {
  std::vector<std::int32_t> switched(reads.size(), 0);
  for (const auto& [time, speed] : when)
    for (std::size_t i = 0; i < reads.size(); ++i)
      if (reads[i].at == time) switched[i] = speed;
  return switched;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  const auto add = [&all](std::string name, std::vector<Read> reads,
                          std::vector<std::pair<std::chrono::milliseconds, std::int32_t>> when) {
    std::vector<std::int32_t> expected = at(reads, std::move(when));
    all.push_back({std::move(name), std::move(reads), std::move(expected)});
  };

  std::vector<Read> good;
  for (auto t = 0ms; t < 10s; t += 100ms) good.push_back({t, true});
  add("good_lines_keep_the_speed", good, {});

  // Each speed is given the bound, and the order goes round, the default
  // included.
  add("noise_goes_round_every_speed_in_order", noise(0ms, 11s),
      {{1500ms, 4800},
       {3000ms, 38400},
       {4500ms, 115200},
       {6000ms, 19200},
       {7500ms, 57600},
       {9000ms, 9600},
       {10500ms, 4800}});

  // A good line in time starts the bound again: a receiver whose seconds end
  // in junk (binary messages, sentences that fail) stays where it is.
  std::vector<Read> junk_between;
  for (auto t = 0ms; t < 10s; t += 1s)
    junk_between = junk_between + std::vector<Read>{{t, true}} + noise(t + 100ms, t + 900ms);
  add("junk_between_good_lines_once_a_second", junk_between, {});

  // Good lines that stop, then noise: the receiver was switched to another
  // speed while read.
  add("noise_after_good_lines", std::vector<Read>{{0ms, true}, {1s, true}} + noise(1100ms, 3s),
      {{2600ms, 4800}});

  // Bursts once a second at a wrong speed: the bound passes at the third,
  // then at every second one.
  add("bursts_once_a_second",
      noise(0ms, 200ms) + noise(1000ms, 1200ms) + noise(2000ms, 2200ms) + noise(3000ms, 3200ms) +
          noise(4000ms, 4200ms),
      {{2000ms, 4800}, {4000ms, 38400}});

  // After a quiet spell, a read that brings the first part of a line waits
  // for the rest: here it passes.
  add("a_line_still_coming_is_let_finish",
      std::vector<Read>{{0ms}, {5s, false, true}, {5010ms, true}, {5020ms}}, {});
  add("a_line_that_breaks_off_is_noise",
      std::vector<Read>{{0ms}, {5s, false, true}, {5010ms, false, true}, {5020ms}},
      {{5020ms, 4800}});
  // Noise that holds a "$" and never a line end: a line that takes longer
  // than the longest would at 4800 baud is noise.
  std::vector<Read> endless_line = noise(0ms, 3s);
  for (Read& read : endless_line) read.inside_line = read.at >= 1s;
  add("a_line_that_never_ends_is_noise", endless_line, {{1600ms, 4800}});
  // A switch made inside a line starts that line's allowance again: the next
  // line, after a pause, is given its own, counted from its own start.
  std::vector<Read> switch_inside_a_line = noise(0ms, 1600ms);
  for (Read& read : switch_inside_a_line) read.inside_line = read.at >= 800ms;
  switch_inside_a_line =
      switch_inside_a_line +
      std::vector<Read>{{2500ms, false, true}, {3000ms, false, true}, {3100ms, false, true}};
  add("a_line_after_a_switch_inside_a_line_has_its_own_allowance", switch_inside_a_line,
      {{1500ms, 4800}, {3100ms, 38400}});
  return all;
}

class Hunting : public ::testing::TestWithParam<Case> {};

TEST_P(Hunting, SwitchesWhereBytesComeWithoutAGoodLine) {
  EXPECT_EQ(switches_of(GetParam().reads), GetParam().switches);
}

INSTANTIATE_TEST_SUITE_P(LineSpeed, Hunting, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarnwick::line_speed
