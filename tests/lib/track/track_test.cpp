#include "lib/track/track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace tarnwick::track {
namespace {

std::string text_of(const http::SharedBytes& bytes) {
  return std::string(bytes.lead) + std::string(bytes.end);
}

// A point `north` and `east` metres from 51.5 N 0.1 W, at `seconds`.
TrackPoint at(double north, double east, double seconds) {
  TrackPoint point;
  point.lat = 51.5 + north / 111195.0;
  point.lon = -0.1 + east / (111195.0 * std::cos(51.5 * M_PI / 180));
  char text[32];
  std::snprintf(text, sizeof text, "%.9f", point.lat);
  point.latitude = text;
  std::snprintf(text, sizeof text, "%.9f", point.lon);
  point.longitude = text;
  point.seconds = 1.8e9 + seconds;
  return point;
}

const std::string head =
    "<?xml version='1.0' encoding='us-ascii'?>"
    "<kml xmlns=\"http://www.opengis.net/kml/2.2\" xmlns:gx=\"http://www.google.com/kml/ext/2.2\">"
    "<Document><name>Tarnwick track</name><open>1</open>"
    "<Style id=\"track\"><LineStyle><color>ff0066ff</color><width>4</width></LineStyle></Style>"
    "<Placemark><name>Track</name><styleUrl>#track</styleUrl>";
const std::string line = "<LineString><tessellate>1</tessellate><coordinates>";

TEST(Track, BeforeTheFirstPositionIsTheEmptyPlacemark) {
  Track track;
  EXPECT_EQ(text_of(track.document()), head + "</Placemark></Document></kml>");
}

TEST(Track, PositionsInOrderAsOneLineWithSevenDecimals) {
  Track track;
  track.add(at(0, 0, 0));
  track.add(at(10, 0, 1));
  track.add(at(20, 5, 2));
  EXPECT_EQ(text_of(track.document()),
            head + line + "-0.1000000,51.5000000 -0.1000000,51.5000899 -0.0999277,51.5001798" +
                "</coordinates></LineString></Placemark></Document></kml>");
}

// Each case: the points in order, then how many lines and points the track holds.
struct Case {
  const char* what;
  std::vector<TrackPoint> points;
  bool break_before_last;
  std::size_t lines;
  std::size_t kept;
};

TEST(Track, NoiseAndGaps) {
  const Case cases[] = {
      {"standing still: the noise adds nothing",
       {at(0, 0, 0), at(1, 2, 1), at(-2, 1, 2), at(3, -2, 3), at(0, 4.9, 4)},
       false,
       1,
       1},
      {"a step of 5 m counts", {at(0, 0, 0), at(5.1, 0, 1), at(10.2, 0, 2)}, false, 1, 3},
      {"a minute without a position is no gap yet", {at(0, 0, 0), at(10, 0, 60)}, false, 1, 2},
      {"past a minute, a new line", {at(0, 0, 0), at(10, 0, 1), at(20, 0, 62)}, false, 2, 3},
      {"a clock gone back past a minute, a new line",
       {at(0, 0, 100), at(10, 0, 101), at(20, 0, 0)},
       false,
       2,
       3},
      {"another port picked: a new line", {at(0, 0, 0), at(10, 0, 1), at(20, 0, 2)}, true, 2, 3},
      {"a new line starts even at the same place",
       {at(0, 0, 0), at(10, 0, 1), at(10, 0, 2)},
       true,
       2,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Track track;
    for (std::size_t i = 0; i < c.points.size(); ++i) {
      if (c.break_before_last && i + 1 == c.points.size()) track.break_line();
      track.add(c.points[i]);
    }
    EXPECT_EQ(track.lines(), c.lines);
    EXPECT_EQ(track.kept_points(), c.kept);
    const std::string document = text_of(track.document());
    EXPECT_EQ(document.find("<MultiGeometry>") != std::string::npos, c.lines > 1);
  }
}

TEST(Track, GapsAreLinesOfTheMultiGeometry) {
  Track track;
  track.add(at(0, 0, 0));
  track.add(at(10, 0, 1));
  track.add(at(20, 0, 100));
  track.add(at(30, 0, 101));
  EXPECT_EQ(text_of(track.document()),
            head + "<MultiGeometry>" + line + "-0.1000000,51.5000000 -0.1000000,51.5000899" +
                "</coordinates></LineString>" + line +
                "-0.1000000,51.5001798 -0.1000000,51.5002697"
                "</coordinates></LineString></MultiGeometry></Placemark></Document></kml>");
}

// A document taken once stays as it was while the track grows and is thinned:
// a request being answered never sees its bytes change.
TEST(Track, ATakenDocumentNeverChanges) {
  Rules rules;
  rules.cap = 400;
  Track track(rules);
  track.add(at(0, 0, 0));
  track.add(at(10, 0, 1));
  const http::SharedBytes taken = track.document();
  const std::string before = text_of(taken);
  for (int i = 2; i < 2000; ++i) track.add(at(10.0 * i, 30 * std::sin(i / 10.0), i));
  EXPECT_EQ(text_of(taken), before);
}

// Metres from `p` to the nearest segment of `line`, on a flat projection
// around 51.5 N, as exact as the test needs.
double off_line(const std::vector<Vertex>& line, Vertex p) {
  const double across = 111195.0 * std::cos(51.5 * M_PI / 180);
  auto x = [&](const Vertex& v) { return (v.lon - p.lon) * across; };
  auto y = [&](const Vertex& v) { return (v.lat - p.lat) * 111195.0; };
  double best = 1e300;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const double ax = x(line[i]), ay = y(line[i]), bx = x(line[i + 1]), by = y(line[i + 1]);
    const double dx = bx - ax, dy = by - ay, length = dx * dx + dy * dy;
    const double t = length > 0 ? std::clamp(-(ax * dx + ay * dy) / length, 0.0, 1.0) : 0;
    best = std::min(best, std::hypot(ax + t * dx, ay + t * dy));
  }
  return best;
}

std::vector<Vertex> vertices_of(const std::string& document) {
  std::vector<Vertex> out;
  const std::size_t start = document.find("<coordinates>") + 13;
  const std::string list = document.substr(start, document.find('<', start) - start);
  std::size_t at = 0;
  while (at < list.size()) {
    Vertex v{};
    int used = 0;
    std::sscanf(list.c_str() + at, "%lf,%lf%n", &v.lon, &v.lat, &used);
    out.push_back(v);
    at += static_cast<std::size_t>(used) + 1;
  }
  return out;
}

// Past the cap the older part is thinned: the document stays within the cap,
// the newest stretch keeps every point, and the old line keeps its shape.
TEST(Track, PastTheCapOlderDetailIsThinnedToTheShape) {
  Rules rules;
  rules.cap = 2000;
  Track track(rules);
  std::vector<TrackPoint> all;
  for (int i = 0; i < 20000; ++i) {
    // A winding road: 8 m a step, bends of 200 m.
    all.push_back(at(8.0 * i, 200 * std::sin(i / 40.0), i * 0.1));
    track.add(all.back());
    ASSERT_LT(track.kept_points(), rules.cap);
  }
  const std::vector<Vertex> kept = vertices_of(text_of(track.document()));
  ASSERT_EQ(kept.size(), track.kept_points());
  ASSERT_GE(kept.size(), rules.cap / 4);
  // The newest quarter of the cap: every point.
  for (std::size_t back = 1; back <= rules.cap / 4; ++back)
    EXPECT_NEAR(kept[kept.size() - back].lat, all[all.size() - back].lat, 1e-7);
  // Every point ever added lies near the line drawn.
  double worst = 0;
  for (std::size_t i = 0; i < all.size(); i += 97)
    worst = std::max(worst, off_line(kept, {all[i].lat, all[i].lon}));
  EXPECT_LT(worst, 20.0);
}

// Positions more than a minute apart are a line each, a gap between each two:
// past the cap the oldest go, and the document stays within its bounds.
TEST(Track, ALineForEveryPositionStaysWithinTheCap) {
  Rules rules;
  rules.cap = 400;
  Track track(rules);
  for (int i = 0; i < 5000; ++i) {
    track.add(at(100.0 * i, 0, 61.0 * i));
    ASSERT_LT(track.kept_points() + 3 * (track.lines() - 1), rules.cap);
  }
  EXPECT_GT(track.lines(), rules.cap / 16);
  const std::string document = text_of(track.document());
  EXPECT_TRUE(document.ends_with(line + track_coordinates(at(100.0 * 4999, 0, 0)) +
                                 "</coordinates></LineString></MultiGeometry></Placemark>"
                                 "</Document></kml>"));
}

// The figure the cap is for: a day at 10 fixes a second on the move stays a
// document a mapping application redraws, under 5 MB.
TEST(Track, ADayAtTenHertzStaysUnderFiveMegabytes) {
  Track track;
  for (int i = 0; i < 24 * 3600 * 10; ++i)
    track.add(at(3.0 * i, 500 * std::sin(i / 300.0) + 0.5 * std::sin(i * 1.7), i * 0.1));
  const http::SharedBytes document = track.document();
  EXPECT_LT(document.size(), 5u * 1000 * 1000);
  EXPECT_GT(track.kept_points(), Rules{}.cap / 4);
}

}  // namespace
}  // namespace tarnwick::track
