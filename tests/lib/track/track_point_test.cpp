/*
 * Checks how a source's texts become a TrackPoint: point_of for positions with their own date and
 * time, point_at for those stamped on arrival, and track_coordinates for the text the track draws.
 */
#include "lib/track/track_point.h"

#include <gtest/gtest.h>

namespace tarnwick::track {
namespace {

using namespace std::chrono;

TEST(TrackPoint, ASourcesPositionInUtcWithEveryDigit) {
  struct Case {
    Position position;
    const char* utc;
    double seconds;
  };
  // Coordinates and fractions pass through as text, digit for digit. The leap second 23:59:60.25
  // keeps its spelling in utc, while its seconds equal those of 00:00:00.25 the next day.
  const Case cases[] = {
      {{"51.50735123", "-0.12775829", "2026-12-18", "14:05:09"},
       "2026-12-18T14:05:09Z",
       1797602709},
      {{"-33.8688500", "151.2093000", "2026-12-18", "23:59:60.25"},
       "2026-12-18T23:59:60.25Z",
       1797638400.25},
      {{"0", "0", "1970-01-01", "00:00:00.5"}, "1970-01-01T00:00:00.5Z", 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utc);
    const auto point = point_of(c.position);
    ASSERT_TRUE(point);
    EXPECT_EQ(point->latitude, c.position.latitude);
    EXPECT_EQ(point->longitude, c.position.longitude);
    EXPECT_EQ(point->utc, c.utc);
    EXPECT_DOUBLE_EQ(point->seconds, c.seconds);
  }
}

TEST(TrackPoint, WhatCannotGoIntoADocumentIsRefused) {
  // Accepted texts reach the document unchanged, so only plain decimals will do: an exponent or a
  // lone sign is refused. A time ending in Z is refused too, as point_of adds that letter itself.
  const Position cases[] = {
      {"51.5", "-0.1\"/><x", "2026-12-18", "14:05:09"},  // markup
      {"91", "0", "2026-12-18", "14:05:09"},             // out of range
      {"0", "-180.5", "2026-12-18", "14:05:09"},
      {"", "0", "2026-12-18", "14:05:09"},
      {"1e3", "0", "2026-12-18", "14:05:09"},
      {"-", "0", "2026-12-18", "14:05:09"},
      {"0", "0", "2026-02-30", "14:05:09"},  // no such day
      {"0", "0", "2026-12-18", "24:00:00"},
      {"0", "0", "2026-12-18", "14:05:09Z"},
      {"0", "0", "18.12.2026", "14:05:09"},
  };
  for (const Position& p : cases) {
    SCOPED_TRACE(p.latitude + " " + p.longitude + " " + p.date + " " + p.time);
    EXPECT_FALSE(point_of(p));
  }
}

TEST(TrackPoint, AnArrivalTimeInUtcToTheMillisecond) {
  const auto arrival = sys_days(2026y / 12 / 18) + 14h + 5min + 9s + 250ms;
  const auto point = point_at("51.5", "-0.1", "12.5", arrival);
  ASSERT_TRUE(point);
  EXPECT_EQ(point->utc, "2026-12-18T14:05:09.250Z");
  EXPECT_EQ(point->elevation, "12.5");
}

// Further digits are cut, not rounded: 51.123456789 would round to 51.1234568. Shorter texts are
// not padded, and longitude comes first, as KML wants it.
TEST(TrackPoint, TheTrackWritesAtMostSevenDecimals) {
  TrackPoint p;
  p.latitude = "51.123456789";
  p.longitude = "-0.5";
  EXPECT_EQ(track_coordinates(p), "-0.5,51.1234567");
}

}  // namespace
}  // namespace tarnwick::track
