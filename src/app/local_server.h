#pragma once
// The feed: the current position document and the marker image, over HTTP on
// the loopback interface, for the mapping application on this computer.

#include <functional>
#include <string>

#include "lib/http_server.h"

namespace tarnwick::local_server {

// Called on the feed's thread when it cannot listen, with the system's reason.
using FailureReport = std::function<void(const std::string& reason)>;

// Starts the feed on a background thread and returns at once.
void run(FailureReport on_failure);

// The server body: listens on feed_address:http_port and serves for ever. A bind
// failure is reported on standard error and through on_failure, and ends it.
void main(const FailureReport& on_failure);

// The feed's two routes, behind the loopback Host check.
http::Router make_router();
http::Limits limits();

}  // namespace tarnwick::local_server
