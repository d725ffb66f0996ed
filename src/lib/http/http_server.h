#pragma once
// A small HTTP/1.1 server over Boost.Beast: the routes of a Router, served on
// one io_context on the thread that calls run(). Beast stays inside the
// server's own units so that the modules using it build quickly.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/http/http_limits.h"
#include "lib/http/http_router.h"

namespace tarnwick::http {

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
