#include "lib/phone/phone_endpoint.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "lib/documents/content.h"
#include "lib/documents/kml_text.h"
#include "lib/phone/report.h"
#include "lib/track/positions.h"

namespace tarnwick::phone_endpoint {

const char* const notice =
    "<!DOCTYPE html><html><head><title>Tarnwick</title></head><body><h1>Tarnwick</h1>"
    "<p>The Tarnwick desktop app is working, but you need to scan the QR code from the "
    "Tarnwick mobile app, not open it in your browser.</p></body></html>";

namespace {

http::Response text(std::string_view content_type, const http::Body& body) {
  http::Response response;
  response.content_type = content_type;
  response.body = body;
  return response;
}

// A tracking app's report, taken and answered as that app needs; nothing when
// the request is no report.
std::optional<http::Response> take_report(const http::Request& request, const Shown& shown) {
  report::Reading reading = report::read(request, std::chrono::system_clock::now());
  switch (reading.kind) {
    case report::Reading::Kind::not_report:
      return std::nullopt;
    case report::Reading::Kind::wrong: {
      http::Response refused =
          text("text/plain; charset=utf-8", http::make_body(reading.wrong + "\n"));
      refused.status = 400;
      return refused;
    }
    case report::Reading::Kind::position:
      positions::install(reading.position);
      shown(content::fix_description(reading.position));
      break;
    case report::Reading::Kind::no_position:
      break;
  }
  static const http::Body owntracks =
      http::make_body(std::string(report::answer_body(report::Answer::owntracks)));
  static const http::Body ok =
      http::make_body(std::string(report::answer_body(report::Answer::ok)));
  return text(report::answer_type, reading.answer == report::Answer::owntracks ? owntracks : ok);
}

// The companion app's document, or anything else that is no report: served
// first, whatever it holds, and still served when it is no document to show.
http::Response take_document(const http::Request& request, const Shown& shown) {
  // A Point in it joins the track.
  positions::install_document(std::string(request.body));
  kml_text::Verdict verdict = kml_text::accept_phone_document(request.body);
  if (!verdict.description) {
    // The reason only: the path holds the token.
    std::cerr << "tarnwick: the phone's POST failed: " << verdict.refusal << "\n";
    return http::status_answer(500);
  }
  shown(std::move(*verdict.description));
  static const http::Body body = http::make_body("Tarnwick");
  return text("text/plain; charset=utf-8", body);
}

}  // namespace

PostHandler::PostHandler(Shown shown) : shown_(shown ? std::move(shown) : [](std::string) {}) {}

http::Response PostHandler::get(const http::Request& request) const {
  if (auto answer = take_report(request, shown_)) return std::move(*answer);
  static const http::Body body = http::make_body(notice);
  return text("text/html; charset=utf-8", body);
}

http::Response PostHandler::post(const http::Request& request) const {
  if (auto answer = take_report(request, shown_)) return std::move(*answer);
  return take_document(request, shown_);
}

http::Router make_router(const std::string& token, Shown shown) {
  auto handler = std::make_shared<const PostHandler>(std::move(shown));
  http::Router router;
  const std::string path = "/" + token;
  router.add(http::Method::get, path,
             [handler](const http::Request& request) { return handler->get(request); });
  router.add(http::Method::post, path,
             [handler](const http::Request& request) { return handler->post(request); });
  return router;
}

http::Limits limits() {
  http::Limits limits;
  limits.max_body_bytes = 16 * 1024 * 1024;
  // Anyone on the LAN can connect: a small cap would let a few stalled
  // connections lock the phone out. Requests for any other path are refused on
  // their header, so only the phone's own posts ever buffer a large body.
  limits.max_connections = 256;
  return limits;
}

}  // namespace tarnwick::phone_endpoint
