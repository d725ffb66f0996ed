#pragma once
// The position reports that phone tracking apps post to a server link:
// Traccar Client (a form, a query, or its JSON), OwnTracks, Overland, OsmAnd,
// PhoneTrack, and GPSLogger's query. Plain C++ on the request's bytes, so
// that the fuzzer reaches it.

#include <chrono>
#include <string>

#include "lib/documents/position.h"
#include "lib/http/http_router.h"

namespace tarnwick::report {

// What the app must get back to count its report delivered.
enum class Answer {
  owntracks,  // "[]": OwnTracks asks for a JSON array
  ok,         // {"result":"ok"}: Overland re-sends a batch without it; any app takes it
};

struct Reading {
  enum class Kind {
    position,     // a position to serve
    no_position,  // a message that carries none (a heartbeat, a status): nothing changes
    wrong,        // a report whose position or time cannot be used: refused
    not_report,   // none of the shapes: the request is what it was before apps were read
  };
  Kind kind = Kind::not_report;
  Position position;  // for a position
  std::string wrong;  // for a wrong report: why, in a few words
  Answer answer = Answer::ok;
};

// What `request` to the pairing link reports. A report without a time of its
// own is dated `arrival`.
Reading read(const http::Request& request, std::chrono::system_clock::time_point arrival);

// The body and its media type that tell the app its report was taken.
std::string_view answer_body(Answer answer);
inline constexpr std::string_view answer_type = "application/json";

}  // namespace tarnwick::report
