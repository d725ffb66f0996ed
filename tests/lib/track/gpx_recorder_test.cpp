#include "lib/track/gpx_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "support/scratch_folder.h"

namespace tarnwick::track {
namespace {

struct Folder : testing::ScratchFolder {
  Folder() : ScratchFolder("gpx_recorder_test") {}
};

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TrackPoint at(int i, double seconds) {
  TrackPoint p;
  p.latitude = std::to_string(i);
  p.longitude = "0";
  p.seconds = seconds;
  p.utc = "2026-12-18T14:05:09Z";
  return p;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::shared_ptr<Recorder> start(const std::string& path, Recorder::Failed failed = {}) {
  auto started = Recorder::start(path, std::move(failed));
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<Recorder>>(started));
  return std::get<std::shared_ptr<Recorder>>(started);
}

// Sources on several threads at once: every point is in the file, once, and
// the gaps (in time, or told) are segments.
TEST(Recorder, EveryPointFromEveryThreadWithItsSegments) {
  Folder folder;
  const std::string path = folder.path() + "/Tarnwick 2026-12-18 14-05.gpx";
  auto recorder = start(path);
  std::vector<std::thread> sources;
  for (int t = 0; t < 4; ++t)
    sources.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) recorder->add(at(t * 1000 + i, 100));
    });
  for (auto& source : sources) source.join();
  recorder->add(at(9001, 200));  // more than a minute later
  recorder->break_segment();
  recorder->add(at(9002, 201));
  recorder->stop();
  const std::string file = read(path);
  EXPECT_EQ(count(file, "<trkpt "), 2002u);
  EXPECT_EQ(count(file, "<trkseg>"), 3u);
  EXPECT_NE(file.find("<name>Tarnwick 2026-12-18 14-05</name>"), std::string::npos);
  EXPECT_TRUE(file.ends_with("</trkseg>\n</trk>\n</gpx>\n"));
  EXPECT_FALSE(recorder->failed());
}

TEST(Recorder, AFileThatCannotBeMadeIsToldWithItsPath) {
  Folder folder;
  const std::string path = folder.path() + "/gone/t.gpx";
  auto started = Recorder::start(path, {});
  ASSERT_TRUE(std::holds_alternative<std::string>(started));
  EXPECT_EQ(std::get<std::string>(started),
            "Tarnwick cannot record the track in " + path + ": No such file or directory.");
}

// The file removed while recording (or its folder with it): the next write
// tells it, once, with the path, and recording stops; later points go nowhere.
TEST(Recorder, ARemovedFileStopsTheRecordAndSaysWhere) {
  Folder folder;
  const std::string path = folder.path() + "/t.gpx";
  std::atomic<int> told = 0;
  std::string message;
  auto recorder = start(path, [&](const std::string& text) {
    message = text;
    ++told;
  });
  ::unlink(path.c_str());
  recorder->add(at(1, 0));
  recorder->add(at(2, 1));
  recorder->stop();  // the writer has taken the points by now, and has ended
  recorder->add(at(3, 2));
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(recorder->failed());
  EXPECT_EQ(message,
            "Tarnwick stopped recording the track: the file was removed, or its folder: " + path +
                " (no longer there). What was recorded until then is kept in the file.");
}

}  // namespace
}  // namespace tarnwick::track
