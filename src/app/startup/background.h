#pragma once
// The program's background threads: how each is started, and the body that
// both servers run on theirs.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "lib/http/http_limits.h"
#include "lib/http/http_router.h"

namespace tarnwick {

// Reports on standard error that `name`'s thread ends with `failure`.
void report_thread_failure(std::string_view name, const char* failure);

// Runs `body` on a new thread that the process does not wait for, and returns
// at once: the thread ends with the process, or when `body` returns. A failure
// that `body` leaves unhandled ends the thread alone, with a report on
// standard error that names it `name`.
template <class Body>
void start_background(std::string name, Body body) {
  std::thread([name = std::move(name), body = std::move(body)]() mutable {
    try {
      body();
    } catch (const std::exception& failure) {
      report_thread_failure(name, failure.what());
    }
  }).detach();
}

// What the error box says when a server cannot listen, from the system's reason.
using ListenFailure = std::function<std::string(const std::string& reason)>;

// A server's thread body: listens on address:port with `router` and serves for
// ever. When it cannot listen it reports that on standard error, naming the
// server `name`, raises the error box with `told`'s text, and returns.
void listen_and_serve(http::Router router, const http::Limits& limits, const std::string& address,
                      std::uint16_t port, std::string_view name, const ListenFailure& told);

}  // namespace tarnwick
