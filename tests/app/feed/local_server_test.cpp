/*
 * Drives the feed's router over HTTP connections and checks which documents, headers and refusals
 * come back, down to the pixels of the marker image. Each test gets a server of its own, but the
 * current document and the track belong to the whole process. Tests that replace the document
 * therefore put the placeholder back at their end, because others compare an answer with it. The
 * track gets no such reset, so the check for an empty one has to come before the first position is
 * installed.
 */
#include "app/feed/local_server.h"

#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <cmath>
#include <thread>
#include <tuple>

#include "lib/documents/content.h"
#include "lib/http/listen_address.h"
#include "lib/track/positions.h"
#include "lib/track/track.h"
#include "support/http_client.h"
#include "support/qt_application.h"
#include "support/test_server.h"

using tarnwick::with_port;
using tarnwick::testing::Connection;
using tarnwick::testing::request;

namespace {

class Feed : public ::testing::Test {
 protected:
  tarnwick::testing::ServerThread server{tarnwick::local_server::make_router(),
                                         tarnwick::local_server::limits()};
};

TEST_F(Feed, ServesThePlaceholderWithKmlHeaders) {
  auto reply = request(server.port(), "GET", "/tarnwick.kml");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200u);
  EXPECT_EQ(reply->body, tarnwick::content::placeholder());
  EXPECT_EQ(reply->header("content-type"), "application/vnd.google-earth.kml+xml");
  EXPECT_EQ(reply->header("cache-control"), "no-store");
  EXPECT_EQ(reply->header("content-length"), std::to_string(reply->body.size()));
}

// Both requests go over one kept-open connection, so the second answer shows that the document is
// looked up per request and not per connection. The query string must not keep the path from
// matching.
TEST_F(Feed, EveryRequestTakesTheDocumentCurrentThen) {
  Connection connection(server.port());
  const std::string get =
      "GET /tarnwick.kml?refresh=1 HTTP/1.1\r\nHost: " + with_port("localhost") + "\r\n\r\n";
  tarnwick::content::replace(std::string("<kml>old</kml>"));
  connection.send(get);
  auto first = connection.read();
  tarnwick::content::replace(std::string("<kml>new</kml>"));
  connection.send(get);
  auto second = connection.read();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, "<kml>old</kml>");
  EXPECT_EQ(second->body, "<kml>new</kml>");
  tarnwick::content::replace(tarnwick::content::placeholder());
}

// Three outcomes are told apart: 200 for a loopback name, with the feed's port or none and
// whatever its letter case; 400 for a Host field that is empty or malformed; 403 for a well-formed
// one that names another host or port.
TEST_F(Feed, AnswersOnlyLoopbackHostNames) {
  struct Case {
    std::string host;
    unsigned status;
  } cases[] = {
      {with_port(tarnwick::feed_address), 200},
      {"127.0.0.1", 200},
      {"localhost", 200},
      {with_port("LocalHost"), 200},
      {"", 400},                                        // HTTP/1.1 requires a Host field
      {with_port("localhost") + "@evil.example", 400},  // no user information in a Host field
      {"local host", 400},
      {"evil.example", 403},
      {with_port("evil.example"), 403},
      {"127.0.0.1.evil.example", 403},
      {"localhost:9999", 403},
      {with_port("192.168.1.5"), 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    for (const char* path : {"/tarnwick.kml", "/tarnwick-track.kml", "/marker.png"}) {
      auto reply = request(server.port(), "GET", path, c.host);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, c.status);
      // A refused caller must learn nothing of the document, so even the letters "kml" are barred
      // from the body.
      if (c.status == 403) {
        EXPECT_EQ(reply->body.find("kml"), std::string::npos);
      }
    }
  }
  // The absolute form's authority is checked in place of the Host field.
  for (const auto& [target, host, status] :
       {std::tuple{"http://" + with_port(tarnwick::feed_address) + "/tarnwick.kml",
                   with_port(tarnwick::feed_address), 200u},
        {"http://localhost/marker.png", "evil.example", 200u},
        {"http://evil.example/tarnwick.kml", with_port(tarnwick::feed_address), 403u}}) {
    // The second row passes with a foreign Host and the third fails with a good one, so the
    // outcome follows the target's authority alone.
    SCOPED_TRACE(target);
    auto reply = request(server.port(), "GET", target, host);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, status);
  }
}

// The track, before the first position and as it grows, each answer whole
// and as the track was at that moment; the current document beside it stays
// the position's own.
TEST_F(Feed, ServesTheTrackBesideThePosition) {
  // The track's bytes come in two parts, joined here to compare them with the body received.
  auto text = [](const tarnwick::http::SharedBytes& bytes) {
    return std::string(bytes.lead) + std::string(bytes.end);
  };
  auto empty = request(server.port(), "GET", "/tarnwick-track.kml");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200u);
  EXPECT_EQ(empty->header("content-type"), "application/vnd.google-earth.kml+xml");
  EXPECT_EQ(empty->header("cache-control"), "no-store");
  EXPECT_EQ(empty->body, text(tarnwick::track::live().document()));
  EXPECT_EQ(empty->body.find("<coordinates>"), std::string::npos);

  const tarnwick::Position fix{"51.5000000", "-0.1000000", "2026-12-18", "14:05:09"};
  tarnwick::positions::install(fix);
  // 0.001 degrees of latitude is about 111 m and the times are 1 s apart: beyond the default 5 m
  // step and inside the default 60 s gap, so both positions are expected on one line.
  tarnwick::positions::install({"51.5010000", "-0.1000000", "2026-12-18", "14:05:10"});
  auto track = request(server.port(), "GET", "/tarnwick-track.kml");
  ASSERT_TRUE(track);
  EXPECT_EQ(track->header("content-length"), std::to_string(track->body.size()));
  EXPECT_NE(
      track->body.find("<coordinates>-0.1000000,51.5000000 -0.1000000,51.5010000</coordinates>"),
      std::string::npos);
  EXPECT_TRUE(track->body.ends_with("</Placemark></Document></kml>"));
  auto head = request(server.port(), "HEAD", "/tarnwick-track.kml");
  EXPECT_EQ(head->header("content-length"), std::to_string(track->body.size()));
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(
      request(server.port(), "GET", "/tarnwick.kml")->body,
      tarnwick::content::position_document({"51.5010000", "-0.1000000", "2026-12-18", "14:05:10"}));
  tarnwick::content::replace(tarnwick::content::placeholder());
}

// 404 is for a path that has no route, 405 for a route asked with the wrong method, and a 405 has
// to list the methods that do work in Allow.
TEST_F(Feed, OnlyGetAndHeadOnTheTwoPaths) {
  EXPECT_EQ(request(server.port(), "GET", "/")->status, 404u);
  EXPECT_EQ(request(server.port(), "GET", "/tarnwick.kmz")->status, 404u);
  for (const char* path : {"/tarnwick.kml", "/tarnwick-track.kml"}) {
    auto post = request(server.port(), "POST", path, "127.0.0.1", "x");
    EXPECT_EQ(post->status, 405u);
    EXPECT_EQ(post->header("allow"), "GET, HEAD");
  }
  auto head = request(server.port(), "HEAD", "/tarnwick.kml");
  EXPECT_EQ(head->status, 200u);
  // HEAD announces the length a GET would have, though no body follows. The placeholder must be
  // the current document at this point.
  EXPECT_EQ(head->header("content-length"),
            std::to_string(tarnwick::content::placeholder().size()));
  EXPECT_EQ(head->body, "");
}

// The bull's-eye: blue ring at the rim, green ring in the middle, red centre,
// transparent gaps between them and outside.
TEST_F(Feed, MarkerIsA32PixelRgbaBullsEye) {
  tarnwick::testing::qt_application();  // Qt's image readers want an application
  auto reply = request(server.port(), "GET", "/marker.png");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header("content-type"), "image/png");
  const std::string& png = reply->body;
  // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes, so the fixed offsets read
  // below, the last being 28, lie inside the body.
  ASSERT_GT(png.size(), 33u);
  ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  ASSERT_EQ(png.substr(12, 4), "IHDR");
  // PNG stores integers with the high byte first: 0, 0, 0, 32 reads as 32. The cast to uint8_t
  // keeps a byte above 127 from being sign-extended over the others.
  auto be32 = [&](std::size_t at) {
    return (unsigned(uint8_t(png[at])) << 24) | (unsigned(uint8_t(png[at + 1])) << 16) |
           (unsigned(uint8_t(png[at + 2])) << 8) | unsigned(uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 32u);        // width
  EXPECT_EQ(be32(20), 32u);        // height
  EXPECT_EQ(uint8_t(png[24]), 8);  // bits per channel
  EXPECT_EQ(uint8_t(png[25]), 6);  // RGBA
  EXPECT_EQ(uint8_t(png[28]), 0);  // not interlaced

  const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(png.data()),
                                        static_cast<int>(png.size()), "PNG");
  ASSERT_EQ(image.size(), QSize(32, 32));
  // Pixel centres along the row just below the middle, at a distance r from the centre.
  auto at = [&](double r) { return image.pixelColor(static_cast<int>(16 + r - 0.5), 16); };
  // Each r maps to a column of row 16: 0.5 gives x = 16, 14.5 gives x = 30. Two radii are sampled
  // inside each band. A colour of -1 means "not checked", since a fully transparent pixel shows
  // none.
  struct Expect {
    double r;
    int red, green, blue, alpha;
  } expected[] = {
      {0.5, 255, 0, 0, 255},  {1.5, 255, 0, 0, 255},   // centre disc
      {4.5, -1, -1, -1, 0},   {5.5, -1, -1, -1, 0},    // gap
      {7.5, 0, 170, 0, 255},  {8.5, 0, 170, 0, 255},   // middle ring
      {10.5, -1, -1, -1, 0},  {11.5, -1, -1, -1, 0},   // gap
      {13.5, 0, 0, 255, 255}, {14.5, 0, 0, 255, 255},  // outer ring
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.r);
    const QColor c = at(e.r);
    EXPECT_EQ(c.alpha(), e.alpha);
    if (e.red >= 0) {
      EXPECT_EQ(c, QColor(e.red, e.green, e.blue, e.alpha));
    }
  }
  // Soft edges: partly transparent between the solid parts and their gaps.
  const int edge = at(15.5).alpha();
  // r = 15.5 is column 31, the last one, where the outer ring fades out.
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 255);
  // The corner centres lie about 21.9 pixels from the middle, beyond the outer ring.
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}})
    EXPECT_EQ(image.pixelColor(x, y).alpha(), 0) << "corner " << x << "," << y;
}

}  // namespace
