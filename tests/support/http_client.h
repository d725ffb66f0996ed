#pragma once
// A plain HTTP client for tests: sends the exact bytes a test writes and parses
// what comes back, so that malformed and pipelined requests can be sent too.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::testing {

struct Reply {
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const;
};

class Connection {
 public:
  explicit Connection(std::uint16_t port, const std::string& address = "127.0.0.1");
  ~Connection();
  void send(std::string_view bytes);
  // The next response; `head` when it answers a HEAD request (no body follows).
  // Nothing when the server closes or `timeout` passes first: a guard against
  // a hang, generous, as a sanitizer's build on a loaded machine can take
  // seconds over an answer of several megabytes.
  std::optional<Reply> read(bool head = false,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Whether the server closes the connection within `timeout`.
  bool closed_by_server(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One request on a new connection: "GET {path} HTTP/1.1" with the given Host.
std::optional<Reply> request(std::uint16_t port, std::string_view method, std::string_view path,
                             std::string_view host = "127.0.0.1:8888", std::string_view body = {},
                             const std::string& address = "127.0.0.1");

}  // namespace tarnwick::testing
