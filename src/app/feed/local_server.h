#pragma once
// The feed: the current position document and the marker image, over HTTP on
// the loopback interface, for the mapping application on this computer.

#include "lib/http/http_limits.h"
#include "lib/http/http_router.h"

namespace tarnwick::local_server {

// Starts the feed on a background thread and returns at once.
void run();

// The server body: listens on feed_address:http_port and serves for ever. A bind
// failure is reported on standard error and in the error box, and ends it.
void main();

// The feed's routes (the current document, the track, the marker), behind
// the loopback Host check.
http::Router make_router();
http::Limits limits();

}  // namespace tarnwick::local_server
