/*
 * Checks report::read, which turns an HTTP request and its arrival time into a position, a report
 * without a position, a wrong report with its reason, or no report at all. One test replays whole
 * app requests from fixtures, the next goes through hand-written requests value by value, and the
 * last holds the limit on JSON nesting. All compare the reading as one line of text made by
 * shown(). The arrival time is a fixed constant, not the clock, so the expected times never
 * change.
 */
#include "lib/phone/report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/app_report.h"

namespace tarnwick {
namespace {

using Kind = report::Reading::Kind;
using report::Answer;

// When the reports below arrive: 2025-12-17 17:10:00 UTC.
const auto arrival = std::chrono::system_clock::time_point(std::chrono::seconds(1765991400));

// Puts the longitude first, while the requests below mostly give the latitude first:
// lat=-90&lon=180 reads as 180,-90. A swapped pair therefore shows up as a mismatch. The numbers
// stay text, so a lost trailing zero shows up too.
std::string shown(const report::Reading& reading) {
  switch (reading.kind) {
    case Kind::position:
      return reading.position.longitude + "," + reading.position.latitude + " " +
             reading.position.date + " " + reading.position.time;
    case Kind::no_position:
      return "no position";
    case Kind::wrong:
      return "wrong: " + reading.wrong;
    case Kind::not_report:
      return "not a report";
  }
  // Reached only by a kind that is none of the cases. With no default above, a compiler that
  // checks switches over enums can point out a newly added kind.
  return "?";
}

// Each app's request, exactly as it sends it.
TEST(Report, EachAppsRequestIsReadAsItsPosition) {
  const struct {
    const char* fixture;
    const char* reading;
    Answer answer;
  } apps[] = {
      {"traccar-client-10", "-0.1246254,51.5007292 2025-12-17 17:02:00", Answer::ok},
      {"traccar-client-10-heartbeat", "no position", Answer::ok},
      {"traccar-client-9", "151.2152967,-33.8567844 2025-12-17 17:02:00.000", Answer::ok},
      {"traccar-client-legacy", "-43.2104872,-22.951916 2025-12-17 17:02:00", Answer::ok},
      {"osmand", "2.2944813,48.8583701 2025-12-17 17:02:00.123", Answer::ok},
      {"owntracks-location", "13.3777041,52.5162746 2025-12-17 17:02:00", Answer::owntracks},
      {"owntracks-status", "no position", Answer::owntracks},
      {"owntracks-cleared", "no position", Answer::owntracks},
      // The newest point of the batch, which is not its last.
      {"overland", "-122.4183318,37.7750216 2025-12-17 17:05:00", Answer::ok},
      {"phonetrack", "174.7762360,-41.2864603 2025-12-17 17:02:00", Answer::ok},
      {"gpslogger-query", "-3.1883,55.9533 2025-12-17 17:02:00.000", Answer::ok},
      // A KML document, as the companion app posts: no report.
      {"gpslogger-kml", "not a report", Answer::ok},
  };
  for (const auto& app : apps) {
    SCOPED_TRACE(app.fixture);
    const testing::AppReport sent(app.fixture);
    // The fixtures' expected times are 17:02 or 17:05, never the arrival's 17:10, so a reading
    // that fell back to the arrival time would fail here.
    const report::Reading reading = report::read(sent.request(), arrival);
    EXPECT_EQ(shown(reading), app.reading);
    // The answer counts only for a request accepted as a report, so the Answer::ok in the KML row
    // is filler that is not compared. A report without a position still needs the right one:
    // owntracks-status moves nothing but must carry Answer::owntracks.
    if (reading.kind == Kind::position || reading.kind == Kind::no_position) {
      EXPECT_EQ(reading.answer, app.answer);
    }
  }
}

// A time that is missing and a time that is unreadable are treated differently. Without one the
// arrival stands in, so lat=%2D33.50 with no timestamp reads 17:10:00; with timestamp=yesterday
// the whole report is wrong, even though its position is good.
TEST(Report, ValuesPositionsAndTimesAsTheyComeOrWhyNot) {
  const struct {
    const char* method;
    // Timestamps of up to 11 digits count as seconds: 99999999999 falls in the year 5138. One
    // more, 100000000000, counts as milliseconds, which is 100000000 seconds, in 1973, and gains
    // the fraction .000. The plus of a zone is written %2B because a bare plus in form encoding
    // means a space.
    const char* query;
    const char* content_type;
    // In JSON the kind of a value is checked as well as its text: a latitude of "51.5" in quotes
    // is refused as not a number, though its digits would pass in a form.
    const char* body;
    const char* reading;
  } cases[] = {
      // A browser's GET of the link, and a HEAD: no report.
      {"GET", "", "", "", "not a report"},
      {"GET", "id=1&timestamp=1765990920", "", "", "not a report"},
      {"HEAD", "lat=1&lon=2", "", "", "not a report"},
      // The edges of the ranges, the digits as sent, percent-encoding.
      {"GET", "lat=-90&lon=180&timestamp=0", "", "", "180,-90 1970-01-01 00:00:00"},
      {"GET", "lat=%2D33.50&lon=18.4%32", "", "", "18.42,-33.50 2025-12-17 17:10:00"},
      {"GET", "lon=-0.5&lat=51.000000001&timestamp=1765990920.25", "", "",
       "-0.5,51.000000001 2025-12-17 17:02:00.25"},
      // Seconds and milliseconds, told apart by size.
      {"GET", "lat=1&lon=2&timestamp=99999999999", "", "", "2,1 5138-11-16 09:46:39"},
      {"GET", "lat=1&lon=2&timestamp=100000000000", "", "", "2,1 1973-03-03 09:46:40.000"},
      {"GET", "lat=1&lon=2&timestamp=2025-12-17T18:02:00%2B01:00", "", "",
       "2,1 2025-12-17 17:02:00"},
      // Wrong positions and times.
      {"GET", "lat=90.5&lon=0", "", "", "wrong: the latitude is outside -90 to 90"},
      {"GET", "lat=0&lon=-180.000001", "", "", "wrong: the longitude is outside -180 to 180"},
      {"GET", "lat=51.5", "", "", "wrong: the report has lat but no lon"},
      {"GET", "lat=abc&lon=1", "", "", "wrong: the latitude is not a decimal number"},
      {"GET", "lat=NaN&lon=1", "", "", "wrong: the latitude is not a decimal number"},
      {"GET", "lat=1&lon=1e999", "", "", "wrong: the longitude is not a decimal number"},
      {"GET", "lat=1&lon=2&timestamp=yesterday", "", "", "wrong: the time cannot be read"},
      {"GET", "lat=1&lon=2&timestamp=2025-12-17T17:02:00", "", "",
       "wrong: the time cannot be read"},  // no zone
      {"POST", "", "application/x-www-form-urlencoded", "lat=+1&lon=2",
       "wrong: the latitude is not a decimal number"},
      // Media types in any case (RFC 9110): still the app's report.
      {"POST", "", "Application/X-WWW-Form-URLencoded; Charset=UTF-8", "lat=1&lon=2&timestamp=0",
       "2,1 1970-01-01 00:00:00"},
      {"POST", "", "application/JSON", R"({"_type":"location","lat":1,"lon":2,"tst":0})",
       "2,1 1970-01-01 00:00:00"},
      {"POST", "", "APPLICATION/json", "", "no position"},
      // Java's small doubles, in the digits they were sent with.
      {"POST", "", "application/json",
       R"({"_type":"location","lat":5.0E-4,"lon":-1.0E-5,"tst":1765990920})",
       "-0.000010,0.00050 2025-12-17 17:02:00"},
      {"POST", "", "application/json", R"({"_type":"location","lat":"51.5","lon":0})",
       "wrong: the latitude is not a number"},
      {"POST", "", "application/json", R"({"_type":"location","lat":51.5,"lon":0})",
       "0,51.5 2025-12-17 17:10:00"},
      {"POST", "", "application/json", R"({"_type":"location","lat":51.5,"lon":0,"tst":"x"})",
       "wrong: the time cannot be read"},
      {"POST", "", "application/json", R"({"locations":[]})", "no position"},
      {"POST", "", "application/json", R"({"locations":[{"geometry":{}}]})",
       "wrong: a point has no coordinates"},
      {"POST", "", "application/json", R"({"locations":[{"geometry":{"coordinates":[1]}}]})",
       "wrong: a point has no coordinates"},
      {"POST", "", "application/json",
       R"({"location":{"timestamp":"2025-12-17T17:02:00Z","coords":{"latitude":95,"longitude":0}}})",
       "wrong: the latitude is outside -90 to 90"},
      // A form posted without its type: only with a position in it.
      {"POST", "", "", "lat=-1.5&lon=-2.5&timestamp=1765990920", "-2.5,-1.5 2025-12-17 17:02:00"},
      {"POST", "", "", "id=1&timestamp=1765990920", "not a report"},
      // JSON that is none of the shapes, or no JSON, and other bodies: no report.
      {"POST", "", "application/json", R"({"lat":1,"lon":2})", "not a report"},
      {"POST", "", "application/json", "[1,2]", "not a report"},
      {"POST", "", "application/json", R"({"_type":"location")", "not a report"},
      {"POST", "", "application/json", "{\"_type\":\"location\",\"x\":\"\xff\"}", "not a report"},
      {"POST", "", "application/json", "<kml><description>at noon</description></kml>",
       "not a report"},
      {"POST", "", "", "", "not a report"},
      {"POST", "lat=1&lon=2", "", "<kml/>", "not a report"},
  };
  for (const auto& c : cases) {
    // Names the row by method, query and body, since many rows expect the same reading.
    SCOPED_TRACE(std::string(c.method) + " ?" + c.query + " " + c.body);
    http::Request request;
    request.method = c.method;
    request.query = c.query;
    request.content_type = c.content_type;
    request.body = c.body;
    EXPECT_EQ(shown(report::read(request, arrival)), c.reading);
  }
}

TEST(Report, AJsonReportNestedBeyondTheDepthLimitIsNoReport) {
  std::string deep = R"({"_type":"location","lat":1,"lon":2,"x":)";
  // The 40 arrays sit inside the outer object, and as many brackets close them, so the text is
  // well-formed JSON. Its type, latitude and longitude would make a good report, which leaves the
  // depth as the one reason to turn it down. The count has to stay above the parser's limit for
  // the test to mean anything.
  for (int i = 0; i < 40; ++i) deep += "[";
  for (int i = 0; i < 40; ++i) deep += "]";
  deep += "}";
  http::Request request;
  request.method = "POST";
  request.content_type = "application/json";
  request.body = deep;
  EXPECT_EQ(shown(report::read(request, arrival)), "not a report");
}

}  // namespace
}  // namespace tarnwick
