/*
 * Keeps listening apart from serving, so that a port that cannot be had is reported before the
 * thread settles into serving requests.
 */
#include "app/startup/background.h"

#include <iostream>
#include <system_error>

#include "app/windows/window.h"
#include "lib/http/http_server.h"

namespace tarnwick {

void report_thread_failure(std::string_view name, const char* failure) {
  std::cerr << "tarnwick: " << name << " stopped: " << failure << "\n";
}

void listen_and_serve(http::Router router, const http::Limits& limits, const std::string& address,
                      std::uint16_t port, std::string_view name, const ListenFailure& told) {
  http::Server server(std::move(router), limits);
  try {
    server.listen(address, port);
  } catch (const std::system_error& failure) {
    std::cerr << "tarnwick: " << name << " cannot start: " << failure.what() << "\n";
    // The box gets the bare system reason; what() above may also carry context put before it.
    report_error(told(failure.code().message()));
    return;
  }
  server.run();
}

}  // namespace tarnwick
