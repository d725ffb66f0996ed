/*
 * Cuts gpsd's byte stream into lines and turns each line of a known class into a Report.
 * Reader::feed() buffers, and next() takes lines off the front and hands them to parse_report(),
 * which picks tpv(), devices() or device() by the "class" member. Input that does not fit gives no
 * report or one without a fix, not an error. pending_, scanned_ and overlong_ carry a
 * half-received line from one call to the next.
 */
#include "lib/receiver/gpsd_reports.h"

#include <cmath>

#include "lib/phone/json_tree.h"
#include "lib/phone/report_values.h"

namespace tarnwick::gpsd_reports {
namespace {

using json_tree::Node;

// The text of a member that is a string, if it is one.
std::optional<std::string> string_member(const Node& object, std::string_view name) {
  const Node* value = object.member(name);
  if (!value || !value->is(Node::Kind::string)) return std::nullopt;
  return value->text;
}

// A coordinate with every digit gpsd sent, as plain decimal text within
// `limit` degrees either side of zero.
std::optional<std::string> coordinate(const Node& object, std::string_view name, double limit) {
  const Node* value = object.member(name);
  if (!value || !value->is(Node::Kind::number)) return std::nullopt;
  std::optional<std::string> plain = report_values::decimal(value->text);
  // The limit itself passes: "90.0" is a latitude, "90.1" is not. The double serves only this
  // test; the text is what is returned, so no digit is lost to rounding.
  if (!plain || !(std::fabs(report_values::value_of(*plain)) <= limit)) return std::nullopt;
  return plain;
}

// A new Report is of kind no_fix, so each early return reports the lack of a fix. The kind changes
// only once position and time have all been read.
Report tpv(const Node& object) {
  Report report;
  const Node* mode = object.member("mode");
  // Compared as text: "3" counts, "3.0" would not.
  if (!mode || !mode->is(Node::Kind::number) || (mode->text != "2" && mode->text != "3"))
    return report;
  const std::optional<std::string> lat = coordinate(object, "lat", 90);
  const std::optional<std::string> lon = coordinate(object, "lon", 180);
  const std::optional<std::string> time = string_member(object, "time");
  const std::optional<report_values::UtcTime> when =
      time ? report_values::iso_time(*time) : std::nullopt;
  if (!lat || !lon || !when) return report;
  report.kind = Report::Kind::fix;
  report.fix = Position{*lat, *lon, when->date, when->time};
  return report;
}

// Items of the "devices" array may be other than objects, so the kind is tested before the member
// is looked up.
std::optional<std::string> device_path(const Node& device) {
  if (!device.is(Node::Kind::object)) return std::nullopt;
  return string_member(device, "path");
}

// A missing list still gives a report, with no devices in it; an item without a path is left out.
Report devices(const Node& object) {
  Report report;
  report.kind = Report::Kind::devices;
  const Node* list = object.member("devices");
  if (!list || !list->is(Node::Kind::array)) return report;
  for (const Node& device : list->items)
    if (std::optional<std::string> path = device_path(device))
      report.devices.push_back(std::move(*path));
  return report;
}

// A device that gpsd has opened carries the time it did so; one it lets go
// of, an "activated" of 0 or none at all.
std::optional<Report> device(const Node& object) {
  std::optional<std::string> path = device_path(object);
  if (!path) return std::nullopt;
  Report report;
  report.kind = Report::Kind::device;
  report.devices.push_back(std::move(*path));
  const Node* activated = object.member("activated");
  // A number, such as 0, fails the test of kind; the text of a string is not checked to be a time.
  report.active = activated && activated->is(Node::Kind::string) && !activated->text.empty();
  return report;
}

}  // namespace

std::optional<Report> parse_report(std::string_view line) {
  // next() cuts at "\n" alone, so the "\r" of a "\r\n" ending is still here.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::optional<Node> tree = json_tree::parse(line);
  if (!tree || !tree->is(Node::Kind::object)) return std::nullopt;
  const std::optional<std::string> kind = string_member(*tree, "class");
  if (!kind) return std::nullopt;
  if (*kind == "TPV") return tpv(*tree);
  if (*kind == "DEVICES") return devices(*tree);
  if (*kind == "DEVICE") return device(*tree);
  if (*kind != "VERSION") return std::nullopt;
  Report report;
  report.kind = Report::Kind::version;
  return report;
}

void Reader::feed(std::string_view bytes) {
  // Drops the rest of a line given up by next(), its "\n" included, and keeps what follows: of
  // "xx\n{" only "{" is buffered.
  while (overlong_ && !bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) return;
    bytes.remove_prefix(end + 1);
    overlong_ = false;
  }
  pending_.append(bytes);
}

std::optional<Report> Reader::next() {
  while (true) {
    // Starts where the last search ended, so a line that comes in many chunks is not searched from
    // its start each time.
    const std::size_t end = pending_.find('\n', scanned_);
    if (end == std::string::npos) {
      scanned_ = pending_.size();
      // Bounds the buffer when no line end comes. scanned_ has to go back to 0 with it, or the
      // next search would skip new bytes.
      if (pending_.size() > max_report) {
        pending_.clear();
        scanned_ = 0;
        overlong_ = true;
      }
      return std::nullopt;
    }
    // An overlong line whose end is already buffered is passed over here, without overlong_.
    std::optional<Report> report =
        end <= max_report ? parse_report(std::string_view(pending_).substr(0, end)) : std::nullopt;
    pending_.erase(0, end + 1);
    scanned_ = 0;
    // A line passed over leads on to the next one, so an empty result means that no whole line is
    // left.
    if (report) return report;
  }
}

}  // namespace tarnwick::gpsd_reports
