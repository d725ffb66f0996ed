// Feeds arbitrary requests to the reader of the tracking apps' reports: no
// crash, no sanitizer report, and every position read is one the document
// can carry unescaped: decimal degrees within range, a real UTC date and a
// time of day.
//
// The input is the method's choice, then the query, the content type and the
// body, each ended by a newline (the body by the input's end).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/documents/content.h"
#include "lib/phone/report.h"
#include "lib/phone/report_values.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

std::string_view next_line(std::string_view& input) {
  const std::size_t end = input.find('\n');
  const std::string_view line = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return line;
}

bool only(std::string_view text, std::string_view allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

void check_coordinate(const std::string& text, double limit) {
  require(only(text, "-.0123456789"));
  require(tarnwick::report_values::decimal(text) == text);  // plain decimal as it stands
  const double value = tarnwick::report_values::value_of(text);
  require(value >= -limit && value <= limit);
}

void check_date_and_time(const tarnwick::Position& p) {
  require(p.date.size() == 10 && p.date[4] == '-' && p.date[7] == '-');
  require(only(p.date, "-0123456789"));
  require(p.time.size() >= 8 && p.time[2] == ':' && p.time[5] == ':');
  require(only(p.time, ":.0123456789"));
  // A written time reads back as the same moment.
  const auto again = tarnwick::report_values::iso_time(p.date + "T" + p.time + "Z");
  require(again && again->date == p.date && again->time == p.time);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  static constexpr std::string_view methods[] = {"GET", "POST", "HEAD", "PUT"};
  tarnwick::http::Request request;
  request.method = methods[static_cast<unsigned char>(input[0]) % 4];
  input.remove_prefix(1);
  request.query = next_line(input);
  request.content_type = next_line(input);
  request.body = input;
  const auto arrival = std::chrono::system_clock::time_point(std::chrono::seconds(1765991400));
  const tarnwick::report::Reading reading = tarnwick::report::read(request, arrival);
  using Kind = tarnwick::report::Reading::Kind;
  if (reading.kind == Kind::wrong) require(!reading.wrong.empty());
  if (reading.kind != Kind::position) return 0;
  check_coordinate(reading.position.latitude, 90);
  check_coordinate(reading.position.longitude, 180);
  check_date_and_time(reading.position);
  for (char c : tarnwick::content::position_document(reading.position))
    require(static_cast<unsigned char>(c) < 0x80);
  return 0;
}
