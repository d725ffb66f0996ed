#pragma once
// A phone tracking app's request, as its fixture under tests/data/reports
// holds it (see the README there): the exact bytes to send, and the request
// as the HTTP layer hands it to a handler.

#include <memory>
#include <string>
#include <string_view>

#include "lib/http/http_router.h"

namespace tarnwick::testing {

class AppReport {
 public:
  // tests/data/reports/{name}.http, its "/TOKEN" replaced with `path`.
  explicit AppReport(const std::string& name, std::string_view path = "/TOKEN");
  ~AppReport();
  AppReport(const AppReport&) = delete;
  AppReport& operator=(const AppReport&) = delete;

  // The request as the app sends it: CRLF line ends, with its Content-Length.
  const std::string& bytes() const { return bytes_; }
  // The request as the router frames it (views into this object).
  const http::Request& request() const { return request_; }

 private:
  struct Parsed;
  std::string bytes_;
  std::unique_ptr<Parsed> parsed_;
  http::Request request_;
};

}  // namespace tarnwick::testing
