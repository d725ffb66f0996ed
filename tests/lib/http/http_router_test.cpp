// The router on its own, in this process: a request in, an answer out, no socket.
#include "lib/http/http_router.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "support/http_routes.h"

using tarnwick::http::answer;
using tarnwick::http::Method;
using tarnwick::http::Request;
using tarnwick::http::Response;
using tarnwick::testing::test_router;

namespace {

// The host is left as a new Request has it; a test that depends on the host sets it afterwards.
Request request_for(std::string_view method, std::string_view path, std::string_view body = {}) {
  Request request;
  request.method = method;
  request.path = path;
  request.body = body;
  return request;
}

// Field names are compared exactly, case included, and the first match wins. A missing field gives
// the same "" as an empty one, which is how the tables write that no Allow is expected.
std::string header(const Response& response, const std::string& name) {
  for (const auto& [field, value] : response.headers)
    if (field == name) return value;
  return "";
}

TEST(Router, AnswersEachPathAndMethodAsRoutedOrRefused) {
  const tarnwick::http::Router router = test_router();
  const tarnwick::testing::RouteCase cases[] = {
      {"GET", "/hello", 200, "hello", ""},
      {"HEAD", "/hello", 200, "hello", ""},  // the session leaves the body out
      {"POST", "/echo", 200, "sent", ""},
      {"GET", "/both", 200, "got", ""},
      {"POST", "/both", 200, "posted sent", ""},
      {"GET", "/hello/", 404, "Not Found\n", ""},
      {"GET", "", 404, "Not Found\n", ""},
      {"POST", "/hello", 405, "Method Not Allowed\n", "GET, HEAD"},
      {"GET", "/echo", 405, "Method Not Allowed\n", "POST"},
      {"DELETE", "/both", 405, "Method Not Allowed\n", "GET, HEAD, POST"},
      {"get", "/hello", 405, "Method Not Allowed\n", "GET, HEAD"},  // methods are case-sensitive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // Every row carries the body "sent", the refused ones too, which is why POST to /both answers
    // "posted sent".
    const Request request = request_for(c.method, c.path, "sent");
    const auto decision = router.decide(request);
    // The decision is made without running a handler: a null handler stands for 404 or 405 here. A
    // handler that throws is another matter, since its 500 arises only once answer runs it.
    EXPECT_EQ(decision.handler == nullptr, c.status >= 400) << "taken or refused";
    const Response answered = answer(router, request);
    EXPECT_EQ(answered.status, c.status);
    ASSERT_TRUE(answered.body);
    EXPECT_EQ(*answered.body, c.body);
    EXPECT_EQ(header(answered, "Allow"), c.allow);
  }
}

TEST(Router, AThrowingHandlerGives500AndAReportWithoutThePath) {
  const tarnwick::http::Router router = test_router();
  ::testing::internal::CaptureStderr();
  const Response failed = answer(router, request_for("GET", "/fail"));
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(*failed.body, "Internal Server Error\n");
  // Comparing the whole report shows that it holds the method and the error's text and nothing
  // more. The client gets only the general phrase, without the cause.
  EXPECT_EQ(report, "tarnwick: GET request failed: broken\n");
}

TEST(Router, TheGuardAnswersFirstAndOnlyWhenItRefuses) {
  tarnwick::http::Router router = test_router();
  // Returning nothing lets the request go on to the routes; returning a response ends it there,
  // and that response is the answer.
  router.guard([](const Request& request) -> std::optional<Response> {
    if (request.host == "allowed") return std::nullopt;
    return tarnwick::http::status_answer(403);
  });
  Request stranger = request_for("GET", "/nowhere");
  stranger.host = "elsewhere";
  EXPECT_EQ(answer(router, stranger).status, 403u) << "before the path is looked at";
  Request known = request_for("GET", "/hello");
  known.host = "allowed";
  EXPECT_EQ(*answer(router, known).body, "hello");
}

// Handlers are kept by path and method together. Adding GET to /echo leaves its POST in place,
// while a second GET for /hello takes over from the first.
TEST(Router, ALaterRouteForAPathReplacesItsMethodOnly) {
  tarnwick::http::Router router = test_router();
  router.add(Method::get, "/echo",
             [](const Request&) { return tarnwick::testing::text("now also GET"); });
  router.add(Method::get, "/hello",
             [](const Request&) { return tarnwick::testing::text("replaced"); });
  EXPECT_EQ(*answer(router, request_for("GET", "/echo")).body, "now also GET");
  EXPECT_EQ(*answer(router, request_for("POST", "/echo", "x")).body, "x");
  EXPECT_EQ(*answer(router, request_for("GET", "/hello")).body, "replaced");
}

TEST(Frame, TakesPathAndHostFromTheTargetAndTheHostFieldsAsHttp11Does) {
  struct Case {
    unsigned version;
    const char* target;
    // The count and the value are passed separately because the count alone can refuse a request:
    // HTTP/1.1 needs exactly one Host field, HTTP/1.0 allows none or one. An absolute target does
    // not make up for a missing field in HTTP/1.1.
    std::size_t host_fields;
    const char* host_field;
    bool framed;
    const char* path;
    const char* host;
    // Tells an empty host from none: an HTTP/1.1 request with an empty Host field has one, an
    // HTTP/1.0 request without the field has not, and host is "" for both.
    bool has_host;
  } cases[] = {
      {11, "/tarnwick.kml?x=1", 1, "127.0.0.1:8888", true, "/tarnwick.kml", "127.0.0.1:8888", true},
      {11, "/tarnwick.kml", 1, "", true, "/tarnwick.kml", "", true},
      {10, "/tarnwick.kml", 0, "", true, "/tarnwick.kml", "", false},
      {11, "/tarnwick.kml", 0, "", false, "", "", false},
      {11, "/tarnwick.kml", 2, "127.0.0.1:8888", false, "", "", false},
      {10, "/tarnwick.kml", 2, "127.0.0.1:8888", false, "", "", false},
      // The absolute form: its authority stands in for the Host field.
      {11, "http://127.0.0.1:8888/tarnwick.kml", 1, "127.0.0.1:8888", true, "/tarnwick.kml",
       "127.0.0.1:8888", true},
      {11, "http://evil.example/tarnwick.kml", 1, "127.0.0.1", true, "/tarnwick.kml",
       "evil.example", true},
      {10, "HTTPS://localhost/a/b?c=/d", 0, "", true, "/a/b", "localhost", true},
      {11, "http://localhost:8888", 1, "localhost:8888", true, "/", "localhost:8888", true},
      {11, "http://localhost?q", 1, "localhost", true, "/", "localhost", true},
      {11, "http://localhost/", 0, "", false, "", "", false},  // HTTP/1.1 still needs Host
      {11, "http://a/", 2, "a", false, "", "", false},
      // The absolute form's authority is held to a Host field's rule.
      {11, "http://[::1]:8888/a", 1, "localhost", true, "/a", "[::1]:8888", true},
      {11, "http://user@localhost/a", 1, "localhost", false, "", "", false},
      {11, "http://localhost/a", 1, "user@localhost", false, "", "", false},
      // Other schemes and forms are left as they are: no route has such a path.
      {11, "ftp://localhost/tarnwick.kml", 1, "localhost", true, "ftp://localhost/tarnwick.kml",
       "localhost", true},
      {11, "http:/tarnwick.kml", 1, "localhost", true, "http:/tarnwick.kml", "localhost", true},
      {11, "*", 1, "localhost", true, "*", "localhost", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " HTTP/" + (c.version == 10 ? "1.0" : "1.1") + " with " +
                 std::to_string(c.host_fields) + " Host fields");
    // A new Request for each row keeps a host or path set by an earlier row from passing for this
    // one's result.
    Request request;
    const bool framed =
        tarnwick::http::frame(request, c.version, c.target, c.host_fields, c.host_field);
    EXPECT_EQ(framed, c.framed);
    // The rows that are refused have only fillers for path, host and has_host, so nothing is
    // expected of the request after a refusal.
    if (!framed) continue;
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.host, c.host);
    EXPECT_EQ(request.has_host, c.has_host);
  }
}

// RFC 3986's host [ ":" port ]: an IP-literal, an IPv4 address or a
// registered name, and a port of digits; user information is no part of it.
TEST(Frame, RefusesAHostFieldThatIsNoHostAndPort) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},  // for a target without an authority
      {"localhost", true},
      {"127.0.0.1:8888", true},
      {"127.0.0.1.example", true},
      {"1.2.3.4.5", true},
      {"999.1.1.1", true},
      {":8888", true},
      {"localhost:", true},
      {"localhost:99999", true},
      {"ex%41mple", true},
      {"a-b_c~d!$&'()*+,;=", true},
      {"[::1]", true},
      {"[::1]:8888", true},
      {"[::ffff:127.0.0.1]", true},
      {"[2001:db8::7]:80", true},
      {"[v1.fe80::a+en1]", true},
      {"[V7.x]", true},
      {"user@localhost", false},
      {"user:secret@127.0.0.1:8888", false},
      {"@localhost", false},
      {"local host", false},
      {"localhost:88a", false},
      {"localhost:8888:1", false},
      {"::1", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[::1]:x", false},
      {"[]", false},
      {"[1.2.3.4]", false},
      {"[::1::2]", false},
      {"[fe80::1%25eth0]", false},  // zone identifiers are not RFC 3986's
      {"[v.x]", false},
      {"[v1.]", false},
      {"[vx.1]", false},
      {"ex%4", false},
      {"ex%zz", false},
      {"exa\xc3\xa9mple", false},
      {"a/b", false},
      {"a?b", false},
      {"a#b", false},
      {"a\\b", false},
      {"a[b", false},
  };
  for (const auto& [host, valid] : cases) {
    SCOPED_TRACE(host);
    Request request;
    // The target "/" has no authority and there is one Host field, which both versions allow, so
    // the verdict rests on the field's text alone.
    EXPECT_EQ(tarnwick::http::frame(request, 11, "/", 1, host), valid);
    EXPECT_EQ(tarnwick::http::frame(request, 10, "/", 1, host), valid);
  }
}

TEST(StatusAnswer, IsTheReasonPhraseAsPlainText) {
  for (unsigned status : {400u, 404u, 413u, 431u, 503u}) {
    const Response answer = tarnwick::http::status_answer(status);
    EXPECT_EQ(answer.status, status);
    EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(*answer.body, std::string(tarnwick::http::reason_phrase(status)) + "\n");
  }
  // The loop above compares the body with reason_phrase itself and would pass with any wording, so
  // one phrase is spelled out here.
  EXPECT_EQ(tarnwick::http::reason_phrase(413), "Content Too Large");
  // A status without a phrase of its own still gets a text, so an answer's body is never just a
  // line end.
  EXPECT_EQ(tarnwick::http::reason_phrase(299), "Unknown");
}

TEST(ConstantTimeEqual, ComparesWholeStrings) {
  using tarnwick::http::constant_time_equal;
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("/abc", "/abc"));
  EXPECT_FALSE(constant_time_equal("/abc", "/abd"));
  // One string is the start of the other: a comparison over the shorter length alone would call
  // them equal. The rows around it differ in the last byte and in the first, so a difference at
  // either end has to count.
  EXPECT_FALSE(constant_time_equal("/abc", "/ab"));
  EXPECT_FALSE(constant_time_equal("xbc", "abc"));
}

}  // namespace
