#include "app/local_server.h"

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <system_error>
#include <thread>

#include "app/content.h"

namespace tarnwick::local_server {
namespace {

constexpr const char* kml_type = "application/vnd.google-earth.kml+xml";

// Opacity of a band of the bull's-eye that is solid from `inner` to `outer`
// pixels from the centre, fading over one pixel on each side.
double band(double r, double inner, double outer) {
  const double rise = std::clamp(r - (inner - 1.0), 0.0, 1.0);
  const double fall = std::clamp(outer + 1.0 - r, 0.0, 1.0);
  return inner <= 0.0 ? fall : rise * fall;
}

QImage draw_marker() {
  constexpr int size = 32;
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double r = std::hypot(x + 0.5 - size / 2.0, y + 0.5 - size / 2.0);
      struct Ring {
        double inner, outer;
        QColor colour;
      };
      // The outer ring's soft edge ends at the image border (16 px).
      for (const Ring& ring :
           {Ring{13.5, 15.0, QColor(0, 0, 255)}, Ring{7.0, 9.0, QColor(0, 170, 0)},
            Ring{0.0, 2.5, QColor(255, 0, 0)}}) {
        const double alpha = band(r, ring.inner, ring.outer);
        if (alpha <= 0.0) continue;
        QColor colour = ring.colour;
        colour.setAlphaF(static_cast<float>(alpha));
        image.setPixelColor(x, y, colour);
      }
    }
  }
  return image;
}

http::Response document() {
  http::Response response;
  response.content_type = kml_type;
  response.headers.emplace_back("Cache-Control", "no-store");
  response.body = content::take();
  return response;
}

// Pages in the user's browser can reach 127.0.0.1 through a name they control
// (DNS rebinding); only the loopback names are answered.
bool loopback_host(const http::Request& request) {
  if (!request.has_host) return true;
  std::string host(request.host);
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* name : {"127.0.0.1", "localhost"})
    if (host == name || host == std::string(name) + ":8888") return true;
  return false;
}

}  // namespace

const http::Body& marker_png() {
  static const http::Body png = [] {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    draw_marker().save(&buffer, "PNG");
    return http::make_body(bytes.toStdString());
  }();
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
  router.get("/tarnwick.kml", [](const http::Request&) { return document(); });
  router.get("/marker.png", [](const http::Request&) {
    http::Response response;
    response.content_type = "image/png";
    response.body = marker_png();
    return response;
  });
  return router;
}

http::Limits limits() {
  http::Limits limits;
  limits.max_body_bytes = 0;  // nothing is posted to the feed
  return limits;
}

void main(const FailureReport& on_failure) {
  marker_png();  // drawn before the first request waits for it
  http::Server server(make_router(), limits());
  try {
    server.listen(address, port);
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
