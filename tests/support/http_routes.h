#pragma once
// The routes and tight limits that the HTTP layer's own tests serve.

#include <chrono>
#include <stdexcept>
#include <string>

#include "lib/http/http_limits.h"
#include "lib/http/http_router.h"

namespace tarnwick::testing {

inline http::Response text(std::string body) {
  http::Response r;
  r.content_type = "text/plain";
  r.body = http::make_body(std::move(body));
  return r;
}

inline http::Router test_router() {
  using http::Request;
  using http::Response;
  http::Router router;
  router.add(http::Method::get, "/hello", [](const Request&) { return text("hello"); });
  router.add(http::Method::get, "/path",
             [](const Request& r) { return text(std::string(r.path)); });
  router.add(http::Method::post, "/echo",
             [](const Request& r) { return text(std::string(r.body)); });
  router.add(http::Method::get, "/fail",
             [](const Request&) -> Response { throw std::runtime_error("broken"); });
  router.add(http::Method::get, "/both", [](const Request&) { return text("got"); });
  router.add(http::Method::post, "/both",
             [](const Request& r) { return text("posted " + std::string(r.body)); });
  return router;
}

// A request to the test routes and the answer it must get.
struct RouteCase {
  const char* method;
  const char* path;
  unsigned status;
  const char* body;
  const char* allow;  // the Allow header, "" for none
};

inline http::Limits small_limits() {
  using namespace std::chrono_literals;
  http::Limits limits;
  limits.max_header_bytes = 1024;
  limits.max_body_bytes = 1024;
  limits.request_timeout = 1500ms;
  limits.idle_timeout = 1500ms;
  limits.max_connections = 8;
  return limits;
}

}  // namespace tarnwick::testing
