/*
 * Checks the GPX file on disk byte for byte as points are appended. create() writes a document
 * that is already complete, and each append() has to leave it complete again, with the closing
 * tags after the new points. The other tests cover a write that fails halfway, a path that cannot
 * be created and a file removed while in use. append() and sync() return an error that tests false
 * on success.
 */
#include "lib/track/gpx_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "support/scratch_folder.h"

namespace tarnwick::track {
namespace {

struct Folder : testing::ScratchFolder {
  Folder() : ScratchFolder("gpx_file_test") {}
};

// Binary mode keeps line ends as they are, so comparisons are exact. A file that cannot be opened
// reads as an empty string.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// With `starts` true the point begins a new track segment; an empty elevation leaves out the ele
// element.
RecordedPoint point(const char* lat, const char* lon, const char* utc, bool starts = false,
                    const char* elevation = "") {
  TrackPoint p;
  p.latitude = lat;
  p.longitude = lon;
  p.utc = utc;
  p.elevation = elevation;
  return {p, starts};
}

// The name is given to create() with a bare "&" and has to appear escaped, as "&amp;".
const std::string head =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gpx version=\"1.1\" creator=\"Tarnwick\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
    "http://www.topografix.com/GPX/1/1/gpx.xsd\">\n"
    "<metadata><time>2026-12-18T14:05:00Z</time></metadata>\n"
    "<trk><name>Tarnwick 2026-12-18 14-05 &amp; co</name>\n";

GpxFile create(const std::string& path) {
  auto made = GpxFile::create(path, "Tarnwick 2026-12-18 14-05 & co", "2026-12-18T14:05:00Z");
  EXPECT_TRUE(std::holds_alternative<GpxFile>(made));
  // If create() gave an error text instead, std::get throws here and the test ends.
  return std::move(std::get<GpxFile>(made));
}

// After every append the file is the whole document, closing tags and all.
TEST(GpxFile, AWholeDocumentAfterEveryAppend) {
  Folder folder;
  const std::string path = folder.file("t.gpx");
  GpxFile file = create(path);
  // No segment is open before the first point, so there is no closing trkseg tag yet.
  EXPECT_EQ(read(path), head + "</trk>\n</gpx>\n");

  struct Step {
    std::vector<RecordedPoint> points;
    std::string adds;  // to the body, before the closing tags
  };
  const std::string a =
      "<trkpt lat=\"51.50735123\" lon=\"-0.12775829\"><ele>35.2</ele>"
      "<time>2026-12-18T14:05:09Z</time></trkpt>\n";
  const std::string b =
      "<trkpt lat=\"-33.8688500\" lon=\"151.2093000\">"
      "<time>2026-12-18T14:05:09.25Z</time></trkpt>\n";
  const std::string c = "<trkpt lat=\"0\" lon=\"0\"><time>2026-12-18T14:07:00Z</time></trkpt>\n";
  // The first point opens a segment although its flag is false. In the last step the flag closes
  // that segment and opens another, and two equal points are both written.
  const Step steps[] = {
      {{point("51.50735123", "-0.12775829", "2026-12-18T14:05:09Z", false, "35.2")},
       "<trkseg>\n" + a},
      {{point("-33.8688500", "151.2093000", "2026-12-18T14:05:09.25Z")}, b},
      {{point("0", "0", "2026-12-18T14:07:00Z", true), point("0", "0", "2026-12-18T14:07:00Z")},
       "</trkseg>\n<trkseg>\n" + c + c},
  };
  std::string body;
  for (const Step& step : steps) {
    ASSERT_FALSE(file.append(step.points));
    body += step.adds;
    // The closing tags are not part of `body`: each append has to replace those of the one before.
    EXPECT_EQ(read(path), head + body + "</trkseg>\n</trk>\n</gpx>\n");
  }
  EXPECT_FALSE(file.sync());
}

// A write the disk does not take whole (here: past the file size limit) leaves
// the file as it was, a whole document, and says why.
TEST(GpxFile, AFailedWriteLeavesTheFileAsItWas) {
  Folder folder;
  const std::string path = folder.file("t.gpx");
  GpxFile file = create(path);
  ASSERT_FALSE(file.append(std::vector{point("1", "2", "2026-12-18T14:05:09Z")}));
  const std::string before = read(path);

  // By default this signal ends the process when a write passes the limit; ignored, the write
  // fails with an error instead.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limit = saved;
  // The new point takes 65 bytes and the file would grow by as many, 25 more than the limit
  // leaves. Only the soft limit is lowered, so it can be raised again afterwards.
  limit.rlim_cur = before.size() + 40;  // the new point begins to fit, its end does not
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const auto error = file.append(std::vector{point("3", "4", "2026-12-18T14:05:10Z")});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Limit and signal are put back before the ASSERT below, which on failure would leave the test
  // at once and carry them into later ones.
  std::signal(SIGXFSZ, SIG_DFL);

  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "File too large");
  EXPECT_EQ(read(path), before);
  // And it goes on once the disk takes writes again.
  EXPECT_FALSE(file.append(std::vector{point("5", "6", "2026-12-18T14:05:11Z")}));
  EXPECT_NE(read(path).find("lat=\"5\""), std::string::npos);
}

TEST(GpxFile, APathThatCannotBeWrittenIsRefusedWithTheSystemsWords) {
  Folder folder;
  // The parent folder does not exist, and create() is expected to report that rather than make it.
  auto made = GpxFile::create(folder.file("no/such/folder.gpx"), "x", "2026-12-18T14:05:00Z");
  ASSERT_TRUE(std::holds_alternative<std::string>(made));
  EXPECT_EQ(std::get<std::string>(made), "No such file or directory");
}

TEST(GpxFile, TellsWhenTheFileWasRemoved) {
  Folder folder;
  const std::string path = folder.file("t.gpx");
  GpxFile file = create(path);
  // On POSIX an open file that was unlinked still takes writes without an error, so a failed
  // append would not reveal the loss.
  EXPECT_FALSE(file.removed());
  ::unlink(path.c_str());
  EXPECT_TRUE(file.removed());
}

}  // namespace
}  // namespace tarnwick::track
