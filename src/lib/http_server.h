#pragma once
// A small HTTP/1.1 server over Boost.Beast: exact-path routes for GET (which
// also answers HEAD) and POST, one io_context on the thread that calls run().
// Beast stays inside http_server.cpp so that the modules using it build quickly.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::http {

// A response body shared between requests: written from where it lies, never
// copied per request.
using Body = std::shared_ptr<const std::string>;

Body make_body(std::string text);

struct Request {
  std::string_view method;  // "GET", "HEAD", "POST", ...
  std::string_view path;    // the target without its query string
  std::string_view host;    // the Host header, "" when absent
  bool has_host = false;
  std::string_view body;
};

struct Response {
  unsigned status = 200;
  // Static text: the header is written from it. No Content-Type when empty.
  std::string_view content_type;
  std::string_view cache_control;  // static text; none when empty
  Body body;
  std::vector<std::pair<std::string, std::string>> headers;  // any others
};

using Handler = std::function<Response(const Request&)>;
// Looks at a request before routing; a response it returns is sent instead.
using Guard = std::function<std::optional<Response>(const Request&)>;

class Router {
 public:
  // GET routes answer HEAD too, with the same headers and no body.
  void get(std::string path, Handler handler);
  void post(std::string path, Handler handler);
  void guard(Guard guard);

  // The answer to one request, the refusals included: 404 for an unknown path,
  // 405 with Allow for another method, 500 when a handler throws (reported on
  // standard error without the path, which may hold a secret).
  Response answer(const Request& request) const;

  // The two halves of answer(). refusal() needs only the request's header, so
  // a request that will be refused is answered before its body is read.
  std::optional<Response> refusal(const Request& request) const;
  Response handle(const Request& request) const;

 private:
  struct Route {
    std::string path;
    Handler get;
    Handler post;
  };
  const Route* find(std::string_view path) const;

  std::vector<Route> routes_;
  Guard guard_;
};

struct Limits {
  std::size_t max_header_bytes = 8 * 1024;
  std::size_t max_body_bytes = 64 * 1024;
  // A request must arrive whole within this time after its first byte is awaited.
  std::chrono::milliseconds request_timeout{10'000};
  // How long an open keep-alive connection may sit idle between requests.
  std::chrono::milliseconds idle_timeout{30'000};
  std::size_t max_connections = 512;
  // What a refused client may still send before its connection is closed.
  std::size_t max_drain_bytes = 1024 * 1024;
};

// Compares in time that depends only on the lengths, not on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

class Server {
 public:
  Server(Router router, Limits limits);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; throws std::system_error when the address is taken or
  // not this machine's. Port 0 picks a free port.
  void listen(const std::string& address, std::uint16_t port);
  std::uint16_t port() const;
  // Serves on the calling thread until stop().
  void run();
  // Any thread.
  void stop();
  // Connections open at this moment (for tests and benchmarks).
  std::size_t open_connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick::http
