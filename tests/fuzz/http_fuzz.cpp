// Raw byte streams into the HTTP layer: to the router directly, as the fields
// of a request, and over a real loopback connection to the server. Any input
// gets an answer or a close, and never a crash or a sanitizer report.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <thread>

#include "lib/http/http_server.h"

namespace {

using namespace tarnwick::http;

Router make_router() {
  Router router;
  router.add(Method::get, "/tarnwick.kml", [](const Request&) {
    Response r;
    r.content_type = "application/vnd.google-earth.kml+xml";
    r.body = make_body("<kml/>");
    return r;
  });
  router.add(Method::post, "/token", [](const Request& request) {
    if (request.body.empty()) throw std::runtime_error("empty");
    Response r;
    r.body = make_body(std::string(request.body));
    return r;
  });
  return router;
}

// Method, target and Host field are the input's first three lines (no Host
// field when the third is empty); the body is the rest.
void answer_directly(std::string_view input) {
  static const Router router = make_router();
  std::string_view fields[3];
  for (auto& field : fields) {
    const std::size_t end = std::min(input.find('\n'), input.size());
    field = input.substr(0, end);
    input.remove_prefix(std::min(end + 1, input.size()));
  }
  Request request;
  request.method = fields[0];
  request.body = input;
  if (!frame(request, 10, fields[1], fields[2].empty() ? 0 : 1, fields[2])) return;
  const Response answered = answer(router, request);
  if (!answered.body || answered.status < 200 || answered.status > 599) __builtin_trap();
}

std::uint16_t start_server() {
  static Server* server = [] {
    Limits limits;
    limits.max_header_bytes = 2048;
    limits.max_body_bytes = 4096;
    limits.request_timeout = std::chrono::milliseconds(500);
    limits.idle_timeout = std::chrono::milliseconds(500);
    auto* s = new Server(make_router(), limits);
    s->listen("127.0.0.1", 0);
    std::thread([s] { s->run(); }).detach();
    return s;
  }();
  return server->port();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  answer_directly(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::uint16_t port = start_server();
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // libFuzzer's own timer (-timeout) raises SIGALRM on this thread every few
  // seconds: an interrupted call is simply made again.
  while (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
    if (errno != EINTR) __builtin_trap();
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server may close early, having refused the request
    sent += static_cast<std::size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  // Read whatever comes back until the server closes; a server that neither
  // answers nor closes within its own time-outs is a fault.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) __builtin_trap();
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1) __builtin_trap();
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  close(fd);
  return 0;
}
