/*
 * Checks how single lines of gpsd's JSON become reports, and how a byte stream is cut into such
 * lines. parse_report is tried on one line at a time: a fix, a position report without a usable
 * fix, a device list, a single device, a version, or nothing. Reader is then fed the same sample
 * lines in reads of several sizes and drained after each read, so a report must come out the same
 * wherever the reads fall. The sample constants carry no line end; the stream tests add it.
 */
#include "lib/receiver/gpsd_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::gpsd_reports {
namespace {

using Kind = Report::Kind;

// Reports as gpsd 3.22 to 3.26 write them.
const std::string version =
    R"({"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,"proto_minor":14})";
// The first device has an activation time and no driver, the second a driver and no activation
// time. Both paths must be listed, so neither member may be needed for that.
const std::string devices_report =
    R"({"class":"DEVICES","devices":[{"class":"DEVICE","path":"/dev/ttyUSB0",)"
    R"("activated":"2026-12-17T10:00:00.100Z","native":0,"bps":9600},)"
    R"({"class":"DEVICE","path":"/dev/ttyACM0","driver":"u-blox"}]})";
const std::string fix_3d =
    R"({"class":"TPV","device":"/dev/ttyUSB0","mode":3,"time":"2026-12-17T10:00:04.000Z",)"
    R"("ept":0.005,"lat":51.512900333,"lon":-0.087265167,"altHAE":80.9000,"speed":0.006})";

// `members` goes in without braces or a leading comma, since the class member before it already
// ends in one.
std::string tpv(const std::string& members) { return R"({"class":"TPV",)" + members + "}"; }

TEST(GpsdReports, TpvOfModeTwoOrThreeWithPositionAndTimeIsAFix) {
  // No fix here does not mean no report: the line still parses, as kind no_fix. Positions are
  // compared as text, so a lost or added digit fails. 5.0E-4 must become 0.00050: the digits 5 and
  // 0 stay, trailing zero included, and the point moves four places.
  const struct {
    std::string line;
    std::optional<Position> fix;
  } cases[] = {
      {fix_3d, Position{"51.512900333", "-0.087265167", "2026-12-17", "10:00:04.000"}},
      {tpv(R"("mode":2,"time":"2026-12-17T23:59:59Z","lat":-33.8688,"lon":151.2093)"),
       Position{"-33.8688", "151.2093", "2026-12-17", "23:59:59"}},
      // Every digit as sent; an exponent moves the point, not the digits.
      {tpv(R"("mode":3,"time":"2026-01-02T03:04:05.123456789Z","lat":5.0E-4,)"
           R"("lon":179.1234567890123)"),
       Position{"0.00050", "179.1234567890123", "2026-01-02", "03:04:05.123456789"}},
      {tpv(R"("mode":0,"time":"2026-12-17T10:00:00Z","lat":1,"lon":2)"), std::nullopt},
      {tpv(R"("mode":1,"time":"2026-12-17T10:00:00Z","lat":1,"lon":2)"), std::nullopt},
      {tpv(R"("mode":1)"), std::nullopt},
      {tpv(R"("mode":3,"lat":1,"lon":2)"), std::nullopt},  // no time yet
      {tpv(R"("mode":3,"time":"2026-12-17T10:00:00Z","lon":2)"), std::nullopt},
      {tpv(R"("mode":3,"time":"2026-12-17T10:00:00Z","lat":1)"), std::nullopt},
      {tpv(R"("mode":"3","time":"2026-12-17T10:00:00Z","lat":1,"lon":2)"), std::nullopt},
      {tpv(R"("mode":4,"time":"2026-12-17T10:00:00Z","lat":1,"lon":2)"), std::nullopt},
      {tpv(R"("mode":3,"time":"2026-12-17T10:00:00Z","lat":"1","lon":2)"), std::nullopt},
      {tpv(R"("mode":3,"time":"2026-12-17T10:00:00Z","lat":90.5,"lon":2)"), std::nullopt},
      {tpv(R"("mode":3,"time":"2026-12-17T10:00:00Z","lat":1,"lon":-180.01)"), std::nullopt},
      {tpv(R"("mode":3,"time":"2026-12-17 10:00:00","lat":1,"lon":2)"), std::nullopt},
      {tpv(R"("mode":3,"time":1766000000,"lat":1,"lon":2)"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<Report> report = parse_report(c.line);
    // Stops the test here, since the next lines dereference the report.
    ASSERT_TRUE(report);
    EXPECT_EQ(report->kind, c.fix ? Kind::fix : Kind::no_fix);
    EXPECT_EQ(report->fix, c.fix);
  }
}

TEST(GpsdReports, TellsTheReceiversGpsdReads) {
  const std::optional<Report> list = parse_report(devices_report);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->kind, Kind::devices);
  EXPECT_EQ(list->devices, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyACM0"}));
  // An empty list is still a report, of kind devices with no paths, and so differs from a line
  // that is passed over.
  const std::optional<Report> none = parse_report(R"({"class":"DEVICES","devices":[]})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->kind, Kind::devices);
  EXPECT_TRUE(none->devices.empty());

  // A time string in `activated` makes the device active; the number 0 or a missing member does
  // not. The path is reported in each case.
  const struct {
    std::string line;
    bool active;
  } cases[] = {
      {R"({"class":"DEVICE","path":"/dev/ttyUSB0","activated":"2026-12-17T10:00:00.1Z"})", true},
      {R"({"class":"DEVICE","path":"/dev/ttyUSB0","activated":0})", false},
      {R"({"class":"DEVICE","path":"/dev/ttyUSB0"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<Report> report = parse_report(c.line);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->kind, Kind::device);
    EXPECT_EQ(report->devices, std::vector<std::string>{"/dev/ttyUSB0"});
    EXPECT_EQ(report->active, c.active);
  }
}

TEST(GpsdReports, PassesOverOtherClassesAndWhatIsNoReport) {
  EXPECT_EQ(parse_report(version)->kind, Kind::version);
  // Each of these must give no report at all, unlike a position report without a fix, which gives
  // one of kind no_fix.
  for (const std::string line : {
           R"({"class":"SKY","device":"/dev/ttyUSB0","satellites":[{"PRN":5,"used":true}]})",
           R"({"class":"WATCH","enable":true,"json":true})",
           R"({"class":"ERROR","message":"Unrecognized request"})",
           R"({"class":"PPS","device":"/dev/pps0"})",
           R"({"class":"DEVICE","activated":"2026-12-17T10:00:00Z"})",     // no path
           R"({"mode":3,"time":"2026-12-17T10:00:00Z","lat":1,"lon":2})",  // no class
           R"({"class":3})",
           R"(["TPV"])",
           R"({"class":"TPV","mode":3)",  // cut short
           "$GPRMC,100000.00,A,5130.77402,N,00005.23591,W,0.012,,171226,,,A*7C",
           "",
           "\xff\xfe{}",
       }) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parse_report(line));
  }
}

// Every report the reader gives for `bytes` fed in reads of `size` bytes.
std::vector<Report> read_in(const std::string& bytes, std::size_t size) {
  // One reader serves all the reads, so the start of a report left by one read is still there for
  // the next.
  Reader reader;
  std::vector<Report> out;
  // `size` must be above zero, or `at` would never advance. substr cuts the last read short at the
  // end of `bytes`.
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    reader.feed(std::string_view(bytes).substr(at, size));
    while (std::optional<Report> report = reader.next()) out.push_back(std::move(*report));
  }
  return out;
}

std::vector<Kind> kinds(const std::vector<Report>& reports) {
  std::vector<Kind> out;
  for (const Report& r : reports) out.push_back(r.kind);
  return out;
}

TEST(GpsdReports, ReaderCutsTheStreamIntoReportsWhateverTheReads) {
  // Well-formed JSON whose run of x alone is as long as the bound, so only its length can get it
  // dropped. Let through, it would add a further kind to the list.
  const std::string too_long =
      R"({"class":"TPV","mode":3,"x":")" + std::string(Reader::max_report, 'x') + R"("})";
  // Three lines count: the version, the devices and the first fix. The text that is no JSON, the
  // overlong report and the SKY report give nothing, and the last fix is held back because its
  // line has not ended. One line ends in a bare LF, the others in CR LF.
  const std::string stream = version + "\r\n" + "not json\r\n" + devices_report + "\r\n" +
                             too_long + "\r\n" + fix_3d + "\r\n" +
                             R"({"class":"SKY","satellites":[]})" + "\n" + fix_3d;  // no end yet
  const std::vector<Kind> expected = {Kind::version, Kind::devices, Kind::fix};
  // Single bytes, a size that falls at odd places in the lines, a common buffer size, and
  // everything in one read.
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{7}, std::size_t{4096}, stream.size()}) {
    SCOPED_TRACE(size);
    const std::vector<Report> reports = read_in(stream, size);
    EXPECT_EQ(kinds(reports), expected);
    EXPECT_EQ(reports.back().fix->latitude, "51.512900333");
  }
}

TEST(GpsdReports, ReaderDropsAReportTooLongAndReadsOnAfterIt) {
  Reader reader;
  // Spaces are legal before a JSON value, so the line they start would still parse if its length
  // did not rule it out.
  const std::string chunk(4096, ' ');
  // Feeds more than twice the bound without a line end. Nothing may come out meanwhile, however
  // often the bound is passed.
  for (std::size_t sent = 0; sent <= 2 * Reader::max_report; sent += chunk.size()) {
    reader.feed(chunk);
    EXPECT_FALSE(reader.next());
  }
  reader.feed(fix_3d + "\n" + fix_3d + "\n");  // the first ends the long line
  const std::optional<Report> report = reader.next();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->kind, Kind::fix);
  // Only one report for two fixes: the first was the tail of the dropped line, the second began a
  // line of its own.
  EXPECT_FALSE(reader.next());
}

}  // namespace
}  // namespace tarnwick::gpsd_reports
