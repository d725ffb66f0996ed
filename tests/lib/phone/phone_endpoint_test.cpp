/*
 * Calls the phone endpoint's router directly through http::answer, with no socket, and checks the
 * reply, the document that content::take() then returns, and the text handed to the window's
 * callback. The served document is shared by the whole process, so the fixture puts the
 * placeholder back before each of its tests. The callback copies the served document at the moment
 * it runs, which is how the tests prove that a document is in place before its text is shown.
 */
#include "lib/phone/phone_endpoint.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/documents/content.h"
#include "support/app_report.h"
#include "support/golden.h"
#include "support/phone.h"

namespace tarnwick {
namespace {

using testing::document_saying;
const std::string& token = testing::phone_token;
const std::string route = "/" + token;

// The endpoint's route as the HTTP layer calls it, and what it showed. Each
// text shown is recorded with the document served when it was shown.
class Endpoint : public ::testing::Test {
 protected:
  // Without this, a test that expects the placeholder would find whatever an earlier test left
  // served.
  void SetUp() override { content::replace(content::placeholder()); }

  struct Shown {
    std::string text;
    std::string served;
  };

  http::Response answer(std::string_view method, std::string_view path, std::string_view body = {},
                        std::string_view content_type = {}, std::string_view query = {}) {
    http::Request request;
    request.method = method;
    request.path = path;
    request.query = query;
    request.content_type = content_type;
    request.body = body;
    return http::answer(router, request);
  }

  static std::string served() { return *content::take(); }

  std::vector<Shown> shown;
  // phone_endpoint::Shown is the callback's type, not the struct above. The vector has no lock and
  // the tests read it as soon as http::answer returns, so the endpoint has to call this on the
  // same thread before it replies.
  const phone_endpoint::Shown show = [this](std::string text) {
    shown.push_back({std::move(text), *content::take()});
  };
  // Has to stay below show: members are initialised in the order of their declaration, and
  // make_router is given show.
  http::Router router = phone_endpoint::make_router(token, show);
};

TEST_F(Endpoint, TheCompanionAppsDocumentIsServedAndItsDescriptionShownAfter) {
  const std::string body = document_saying("at noon &amp; after");
  const http::Response reply = answer("POST", route, body);
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(*reply.body, "Tarnwick");
  EXPECT_EQ(served(), body);
  ASSERT_EQ(shown.size(), 1u);
  // The description is passed on as it stands in the document; &amp; is not decoded to a bare
  // ampersand.
  EXPECT_EQ(shown[0].text, "at noon &amp; after");
  EXPECT_EQ(shown[0].served, body) << "shown before its document was served";
}

TEST_F(Endpoint, ABodyWithNothingToShowIsServedAnswered500AndNotShown) {
  // No bytes at all, a description whose lone \xe9 byte is not valid UTF-8, and text that starts
  // like a form but comes without a content type. Even the empty body replaces the served
  // document.
  for (const std::string& body :
       {std::string(), document_saying("caf\xe9"), std::string("lat=1&lon=2 <kml/>")}) {
    SCOPED_TRACE(body);
    ::testing::internal::CaptureStderr();
    const http::Response reply = answer("POST", route, body);
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply.status, 500u);
    EXPECT_EQ(served(), body);
    EXPECT_NE(report.find("the phone's POST failed"), std::string::npos) << report;
    EXPECT_EQ(report.find(token), std::string::npos) << "the report holds the token";
  }
  EXPECT_TRUE(shown.empty());
}

// Each app's report: the position served as a receiver's fix is, and shown
// once served; a message without a position changes nothing. Each app gets
// the answer it needs.
TEST_F(Endpoint, EachAppsReportIsServedAsItsPositionAndAnsweredAsItNeeds) {
  const Position westminster{"51.5007292", "-0.1246254", "2025-12-17", "17:02:00"};
  const Position edinburgh{"55.9533", "-3.1883", "2025-12-17", "17:02:00.000"};
  const std::string ok = R"({"result":"ok"})";
  const struct {
    const char* fixture;
    std::optional<Position> position;  // none: nothing changes
    std::string answer;
  } apps[] = {
      {"traccar-client-10", westminster, ok},
      {"traccar-client-10-heartbeat", std::nullopt, ok},
      {"owntracks-status", std::nullopt, "[]"},
      {"gpslogger-query", edinburgh, ok},
  };
  for (const auto& app : apps) {
    SCOPED_TRACE(app.fixture);
    // The rows share one served document, so it is read afresh each time: the heartbeat has to
    // leave the Westminster document in place, not the placeholder.
    const std::string before = served();
    shown.clear();
    const testing::AppReport sent(app.fixture, route);
    const http::Response reply = http::answer(router, sent.request());
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.content_type, "application/json");
    EXPECT_EQ(*reply.body, app.answer);
    if (!app.position) {
      EXPECT_EQ(served(), before);
      EXPECT_TRUE(shown.empty());
      continue;
    }
    // Built with the content functions themselves, so this checks which position reached them,
    // digits and fraction included, and not the layout of the document.
    const std::string document = content::position_document(*app.position);
    EXPECT_EQ(served(), document);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, content::fix_description(*app.position));
    EXPECT_EQ(shown[0].served, document) << "shown before its position was served";
  }
}

// One refusal for each way a report comes in: query, form body and JSON body. No row may change
// anything, so one look at the document after the loop covers all three.
TEST_F(Endpoint, AWrongReportIsRefusedWithItsReasonAndChangesNothing) {
  const struct {
    const char* method;
    const char* type;
    const char* body;
    const char* query;
    const char* reason;
  } cases[] = {
      {"GET", "", "", "lat=91&lon=0", "the latitude is outside -90 to 90\n"},
      {"POST", "application/x-www-form-urlencoded", "lat=1&lon=x", "",
       "the longitude is not a decimal number\n"},
      {"POST", "application/json", R"({"_type":"location","lat":1,"lon":2,"tst":"now"})", "",
       "the time cannot be read\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const http::Response reply = answer(c.method, route, c.body, c.type, c.query);
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(*reply.body, c.reason);
  }
  EXPECT_EQ(served(), content::placeholder());
  EXPECT_TRUE(shown.empty());
}

TEST_F(Endpoint, ABrowserGetsTheNoticeAndOnlyTheTokensPathIsAnswered) {
  const http::Response notice = answer("GET", route);
  EXPECT_EQ(notice.status, 200u);
  EXPECT_EQ(notice.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(*notice.body, testing::golden("phone_notice.html"));
  // A HEAD is answered like the browser's GET even with a position in its query; had it been taken
  // as a report, the placeholder check at the end would fail.
  EXPECT_EQ(answer("HEAD", route, {}, {}, "lat=1&lon=2").status, 200u);

  std::string one_off = route;
  // Changes the last character to one that surely differs: a final A becomes B, anything else
  // becomes A.
  one_off.back() = one_off.back() == 'A' ? 'B' : 'A';
  for (const std::string& path : {std::string("/"), one_off, route + "/", route.substr(0, 20)})
    for (const char* method : {"GET", "POST"})
      EXPECT_EQ(answer(method, path, document_saying("intruder")).status, 404u)
          << method << " " << path;
  EXPECT_EQ(answer("PUT", route, document_saying("put")).status, 405u);
  EXPECT_EQ(served(), content::placeholder());
  EXPECT_TRUE(shown.empty());
}

// Runs outside the fixture, so nothing resets the served document first; the test compares it only
// with the body it posted itself. The null callback must not be called, and its absence must not
// turn the reply into an error.
TEST(EndpointWithoutAWindow, ServesWhatItIsSentAndShowsNothing) {
  const http::Router router = phone_endpoint::make_router(token, nullptr);
  http::Request request;
  request.method = "POST";
  request.path = route;
  const std::string body = document_saying("unseen");
  request.body = body;
  EXPECT_EQ(http::answer(router, request).status, 200u);
  EXPECT_EQ(*content::take(), body);
}

}  // namespace
}  // namespace tarnwick
