// Feeds arbitrary requests to the reader of the tracking apps' reports and
// to the phone endpoint's route: no crash, no sanitizer report, every
// position read is one the document can carry unescaped (decimal degrees
// within range, a real UTC date and a time of day), and the endpoint serves,
// shows and answers what the reading says.
//
// The input is the method's choice, then the query, the content type and the
// body, each ended by a newline (the body by the input's end).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "lib/documents/content.h"
#include "lib/documents/kml_text.h"
#include "lib/phone/phone_endpoint.h"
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

// What the endpoint last showed; none when it showed nothing.
std::optional<std::string>* shown_slot() {
  static std::optional<std::string> shown;
  return &shown;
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

using Kind = tarnwick::report::Reading::Kind;

// The endpoint's answer to `request`, what it then serves, and what it showed.
// It dates a report without a time by the clock, not by the reading's
// arrival: only what does not depend on that is compared.
void check_endpoint(const tarnwick::http::Request& request,
                    const tarnwick::report::Reading& reading) {
  namespace content = tarnwick::content;
  static const tarnwick::http::Router router = [] {
    return tarnwick::phone_endpoint::make_router(
        "TOKEN", [](std::string text) { *shown_slot() = std::move(text); });
  }();
  // The endpoint reports each refused document on standard error: no part of
  // what the fuzzer prints.
  static const bool quiet = (std::cerr.rdbuf(nullptr), true);
  (void)quiet;
  content::replace(content::placeholder());
  shown_slot()->reset();
  tarnwick::http::Request routed = request;
  routed.path = "/TOKEN";
  const tarnwick::http::Response answer = tarnwick::http::answer(router, routed);
  const std::string served = *content::take();
  const std::optional<std::string>& shown = *shown_slot();
  if (request.method == "PUT") {
    require(answer.status == 405 && served == content::placeholder() && !shown);
    return;
  }
  switch (reading.kind) {
    case Kind::wrong:
      require(answer.status == 400 && *answer.body == reading.wrong + "\n");
      require(served == content::placeholder() && !shown);
      return;
    case Kind::no_position:
      require(answer.status == 200 && answer.content_type == "application/json");
      require(served == content::placeholder() && !shown);
      return;
    case Kind::position: {
      require(answer.status == 200 && answer.content_type == "application/json");
      require(shown.has_value());
      const tarnwick::Position& p = reading.position;
      require(served.find("<coordinates>" + p.longitude + "," + p.latitude + ",0<") !=
              std::string::npos);
      require(served.find("<description>" + *shown + "</description>") != std::string::npos);
      return;
    }
    case Kind::not_report:
      break;
  }
  if (request.method != "POST") {
    require(answer.status == 200 && *answer.body == tarnwick::phone_endpoint::notice);
    require(served == content::placeholder() && !shown);
    return;
  }
  require(served == request.body);  // whatever it holds
  const auto verdict = tarnwick::kml_text::accept_phone_document(request.body);
  require(shown == verdict.description);
  require(answer.status == (verdict.description ? 200u : 500u));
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
  check_endpoint(request, reading);
  if (reading.kind == Kind::wrong) require(!reading.wrong.empty());
  if (reading.kind != Kind::position) return 0;
  check_coordinate(reading.position.latitude, 90);
  check_coordinate(reading.position.longitude, 180);
  check_date_and_time(reading.position);
  for (char c : tarnwick::content::position_document(reading.position))
    require(static_cast<unsigned char>(c) < 0x80);
  return 0;
}
