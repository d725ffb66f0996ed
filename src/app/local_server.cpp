#include "app/local_server.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>
#include <system_error>
#include <thread>

#include "lib/content.h"
#include "lib/listen_address.h"
#include "lib/png.h"

namespace tarnwick::local_server {
namespace {

constexpr const char* kml_type = "application/vnd.google-earth.kml+xml";

// Opacity of a band of the bull's-eye that is solid from `inner` to `outer`
// pixels from the centre, fading over one pixel on each side.
double band(double r, double inner, double outer) {
  const double rise = inner <= 0.0 ? 1.0 : std::clamp(r - (inner - 1.0), 0.0, 1.0);
  const double fall = std::clamp(outer + 1.0 - r, 0.0, 1.0);
  return rise * fall;
}

constexpr int marker_size = 32;

// RGBA rows, each behind PNG's filter byte (0, none).
std::string draw_marker() {
  struct Ring {
    double inner, outer;
    unsigned char red, green, blue;
  };
  // The outer ring's soft edge ends at the image border, 16 px from the centre.
  constexpr Ring rings[] = {{13.5, 15.0, 0, 0, 255}, {7.0, 9.0, 0, 170, 0}, {0.0, 2.5, 255, 0, 0}};
  std::string rows;
  for (int y = 0; y < marker_size; ++y) {
    rows.push_back('\0');
    for (int x = 0; x < marker_size; ++x) {
      const double r = std::hypot(x + 0.5 - marker_size / 2.0, y + 0.5 - marker_size / 2.0);
      unsigned char pixel[4] = {0, 0, 0, 0};
      for (const Ring& ring : rings) {
        const double alpha = band(r, ring.inner, ring.outer);
        if (alpha <= 0.0) continue;
        pixel[0] = ring.red;
        pixel[1] = ring.green;
        pixel[2] = ring.blue;
        pixel[3] = static_cast<unsigned char>(std::lround(alpha * 255.0));
      }
      rows.append(reinterpret_cast<const char*>(pixel), 4);
    }
  }
  return rows;
}

http::Response document() {
  http::Response response;
  response.content_type = kml_type;
  response.cache_control = "no-store";
  response.body = content::take();
  return response;
}

// Pages in the user's browser can reach 127.0.0.1 through a name they control
// (DNS rebinding); only the loopback names are answered.
bool loopback_host(const http::Request& request) {
  if (!request.has_host) return true;
  auto is = [&](std::string_view name) {
    const std::string_view host = request.host;
    if (host.size() != name.size()) return false;
    for (std::size_t i = 0; i < host.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(host[i])) != name[i]) return false;
    return true;
  };
  static const std::string address_and_port = with_port(feed_address);
  static const std::string name_and_port = with_port("localhost");
  return is(feed_address) || is(address_and_port) || is("localhost") || is(name_and_port);
}

}  // namespace

const http::Body& marker_png() {
  static const http::Body png =
      http::make_body(png::encode_rgba(marker_size, marker_size, draw_marker()));
  return png;
}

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

void main(const FailureReport& on_failure) {
  marker_png();  // drawn before the first request waits for it
  http::Server server(make_router(), limits());
  try {
    server.listen(feed_address, http_port);
  } catch (const std::system_error& failure) {
    std::cerr << "tarnwick: the feed cannot start: " << failure.what() << "\n";
    if (on_failure) on_failure(failure.code().message());
    return;
  }
  server.run();
}

void run(FailureReport on_failure) {
  std::thread([on_failure = std::move(on_failure)] { main(on_failure); }).detach();
}

}  // namespace tarnwick::local_server
