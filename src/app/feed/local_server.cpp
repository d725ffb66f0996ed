#include "app/feed/local_server.h"

#include <string>

#include "app/startup/background.h"
#include "lib/documents/content.h"
#include "lib/documents/marker.h"
#include "lib/http/listen_address.h"
#include "lib/text/ascii.h"
#include "lib/track/track.h"

namespace tarnwick::local_server {
namespace {

constexpr const char* kml_type = "application/vnd.google-earth.kml+xml";

http::Response document() {
  http::Response response;
  response.content_type = kml_type;
  response.cache_control = "no-store";
  response.body = content::take();
  return response;
}

// The track since the start, as its bytes lie: nothing is built per request.
http::Response track_document() {
  http::Response response;
  response.content_type = kml_type;
  response.cache_control = "no-store";
  response.shared = track::live().document();
  return response;
}

// Pages in the user's browser can reach 127.0.0.1 through a name they control
// (DNS rebinding); only the loopback names are answered.
bool loopback_host(const http::Request& request) {
  if (!request.has_host) return true;
  auto is = [&](std::string_view name) { return ascii::iequals(request.host, name); };
  static const std::string address_and_port = with_port(feed_address);
  static const std::string name_and_port = with_port("localhost");
  return is(feed_address) || is(address_and_port) || is("localhost") || is(name_and_port);
}

// The marker's PNG bytes, drawn once.
const http::Body& marker_png() {
  static const http::Body png = http::make_body(marker::png());
  return png;
}

}  // namespace

http::Router make_router() {
  http::Router router;
  router.guard([](const http::Request& request) -> std::optional<http::Response> {
    if (loopback_host(request)) return std::nullopt;
    http::Response refusal;
    refusal.status = 403;
    refusal.content_type = "text/plain; charset=utf-8";
    refusal.body = http::make_body("Forbidden\n");
    return refusal;
  });
  router.add(http::Method::get, "/tarnwick.kml", [](const http::Request&) { return document(); });
  router.add(http::Method::get, "/tarnwick-track.kml",
             [](const http::Request&) { return track_document(); });
  router.add(http::Method::get, "/marker.png", [](const http::Request&) {
    http::Response response;
    response.content_type = "image/png";
    response.body = marker_png();
    return response;
  });
  return router;
}

http::Limits limits() {
  http::Limits limits;
  limits.max_body_bytes = 4096;  // nothing is posted to the feed; a stray POST gets 405
  return limits;
}

void main() {
  marker_png();  // drawn before the first request waits for it
  listen_and_serve(make_router(), limits(), feed_address, http_port, "the feed",
                   [](const std::string& reason) {
                     return "The feed could not start on " + with_port(feed_address) +
                            ", so the mapping application gets no position: " + reason;
                   });
}

void run() { start_background("the feed", main); }

}  // namespace tarnwick::local_server
