#pragma once
// gpsd's reports (its JSON protocol, gpsd_json(5)) as a byte stream of one
// JSON object a line: the fixes of its TPV reports, and which receivers it
// reads. Every other class of report is passed over, and so is whatever is
// not a report: a line that is not JSON, or one too long for any report.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/documents/position.h"

namespace tarnwick::gpsd_reports {

// What a client sends to have gpsd report every fix to it, in JSON.
inline constexpr std::string_view watch = "?WATCH={\"enable\":true,\"json\":true}\n";
// What a client sends for the list of the receivers gpsd reads, alone.
inline constexpr std::string_view devices_query = "?DEVICES;\n";

struct Report {
  enum class Kind {
    version,  // the banner gpsd greets every client with
    devices,  // the receivers gpsd reads: `devices`
    device,   // one receiver taken up (`active`) or let go: `devices` holds its path
    fix,      // a TPV report with a fix: `fix`
    no_fix,   // a TPV report without one (mode 0 or 1, or a value missing)
  };
  Kind kind = Kind::no_fix;
  std::vector<std::string> devices;
  bool active = false;
  std::optional<Position> fix;
};

// The report of one line of gpsd's, without its line end; nothing for a
// line that is not JSON, not an object, or of a class passed over.
std::optional<Report> parse_report(std::string_view line);

// Cuts gpsd's stream into reports, whatever the chunks the bytes come in.
class Reader {
 public:
  // gpsd's longest reports, SKY of a receiver that sees many satellites, are
  // a few kilobytes: a line longer than this is no report of its.
  static constexpr std::size_t max_report = 64 * 1024;
  void feed(std::string_view bytes);
  // The next report, if a whole one is buffered.
  std::optional<Report> next();

 private:
  std::string pending_;
  // How much of pending_ holds no line end.
  std::size_t scanned_ = 0;
  // Inside a line too long: its bytes are dropped up to its end.
  bool overlong_ = false;
};

}  // namespace tarnwick::gpsd_reports
