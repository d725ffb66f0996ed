#pragma once
// Runs an HTTP server on its own thread for the length of a test.

#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>

#include "lib/http/http_server.h"

namespace tarnwick::testing {

// The descriptors this process holds open at this moment: every socket of a
// server and of its clients among them.
inline std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

class ServerThread {
 public:
  ServerThread(http::Router router, http::Limits limits = {},
               const std::string& address = "127.0.0.1")
      : server_(std::move(router), limits) {
    server_.listen(address, 0);
    thread_ = std::thread([this] { server_.run(); });
  }
  ~ServerThread() {
    server_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return server_.port(); }
  http::Server& server() { return server_; }

 private:
  http::Server server_;
  std::thread thread_;
};

}  // namespace tarnwick::testing
