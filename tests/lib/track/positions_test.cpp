/*
 * Installs four inputs in turn, two as Position values and two as whole KML documents, and checks
 * where each one ends up: the current document, the live track and the recorder set with
 * record_to. Document and track are reached through free functions and carry over from step to
 * step, so the steps form one sequence. The record is read once, after the recorder has stopped.
 */
#include "lib/track/positions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <unistd.h>

#include "lib/documents/content.h"
#include "lib/track/track.h"

#include "support/scratch_folder.h"

namespace tarnwick::positions {
namespace {

using namespace std::chrono;

std::string track_text() {
  const http::SharedBytes bytes = track::live().document();
  return std::string(bytes.lead) + std::string(bytes.end);
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Each kind of position becomes the current document exactly as before, and
// joins the track and the record; a document without a Point joins neither.
TEST(Positions, EveryKindBecomesTheDocumentAndJoinsTrackAndRecord) {
  const testing::ScratchFolder folder("positions_test");
  ASSERT_FALSE(folder.path().empty());
  const std::string path = folder.file("t.gpx");
  auto started = track::Recorder::start(path, {});
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<track::Recorder>>(started));
  auto recorder = std::get<std::shared_ptr<track::Recorder>>(started);
  record_to(recorder);

  // Positions carry their own time, while the companion's Point has none and takes this arrival.
  // The three times, 14:05:09, 14:05:20 and 14:05:30, lie too close together for a gap to split
  // the track's line.
  const auto arrival = sys_days(2026y / 12 / 18) + 14h + 5min + 30s;
  const Position fix{"51.5000000", "-0.1000000", "2026-12-18", "14:05:09.00"};
  const Position report{"51.5010000", "-0.1000000", "2026-12-18", "14:05:20"};
  const std::string companion =
      "<kml><Document><description>at noon</description><Placemark><Point>"
      "<coordinates>-0.1,51.502,12</coordinates></Point></Placemark></Document></kml>";
  const std::string no_point = "<kml><description>no point</description></kml>";

  struct Step {
    const char* what;
    std::function<void()> install;
    std::string document;   // the current document after it, byte for byte
    std::string track_end;  // what the track's line ends with then
    std::string recorded;   // the point the record gets, if any
  };
  // Order matters: each track_end names points added by earlier steps. Neighbouring latitudes
  // differ by about 0.001 degrees, some 111 m, so none is dropped as noise. The last step repeats
  // the ending before it, which shows that nothing was added.
  const Step steps[] = {
      {"a receiver's fix", [&] { install(fix); }, content::position_document(fix),
       "-0.1000000,51.5000000",
       "<trkpt lat=\"51.5000000\" lon=\"-0.1000000\"><time>2026-12-18T14:05:09.00Z</time>"},
      {"a tracking app's report", [&] { install(report); }, content::position_document(report),
       "-0.1000000,51.5000000 -0.1000000,51.5010000",
       "<trkpt lat=\"51.5010000\" lon=\"-0.1000000\"><time>2026-12-18T14:05:20Z</time>"},
      {"a companion document with a Point", [&] { install_document(companion, arrival); },
       companion, "-0.1000000,51.5010000 -0.1,51.502",
       "<trkpt lat=\"51.502\" lon=\"-0.1\"><ele>12</ele><time>2026-12-18T14:05:30.000Z</time>"},
      {"a document without one", [&] { install_document(no_point, arrival); }, no_point,
       "-0.1000000,51.5010000 -0.1,51.502", ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.install();
    EXPECT_EQ(*content::take(), step.document);
    const std::string track = track_text();
    // The closing tag ties the match to the end of a line, so a point added after the expected one
    // would fail.
    EXPECT_NE(track.find(step.track_end + "</coordinates>"), std::string::npos) << track;
  }
  record_to(nullptr);
  recorder->stop();
  const std::string file = read(path);
  for (const Step& step : steps) {
    // An empty string is found in any text, so a search for it would prove nothing.
    if (!step.recorded.empty()) {
      EXPECT_NE(file.find(step.recorded), std::string::npos) << file;
    }
  }
  EXPECT_EQ(file.find("no point"), std::string::npos);
  // The current document outlasts this test, so the placeholder is put back for whatever runs
  // next.
  content::replace(content::placeholder());
}

}  // namespace
}  // namespace tarnwick::positions
