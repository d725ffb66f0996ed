#pragma once
// The phone endpoint's one route, "/" followed by the pairing token: a
// tracking app's report becomes the served position, the companion app's
// document becomes the served document, a browser is shown the notice.
// Plain C++: what the pairing window is to show goes to a callback.

#include <functional>
#include <string>

#include "lib/http/http_limits.h"
#include "lib/http/http_router.h"

namespace tarnwick::phone_endpoint {

// What a browser shows that opens the pairing link instead of the phone app.
extern const char* const notice;

// Called on the endpoint's thread with what the window shows after "Last
// updated: " (a document's description, a position's date and time), once
// the document it comes with is served.
using Shown = std::function<void(std::string)>;

// The one route's handler.
class PostHandler {
 public:
  explicit PostHandler(Shown shown);  // none: nothing is shown

  // A tracking app's report in the query (OsmAnd's, GPSLogger's), taken and
  // answered as that app needs; anything else, a browser's visit: the notice.
  http::Response get(const http::Request& request) const;

  // A tracking app's report, taken and answered as that app needs. Anything
  // else is the companion app's document: it becomes the served document,
  // whatever it holds, and its description is shown; 500 when it is not
  // UTF-8 or has none.
  http::Response post(const http::Request& request) const;

 private:
  Shown shown_;
};

// GET (and HEAD) and POST of "/" followed by `token`, to a PostHandler.
http::Router make_router(const std::string& token, Shown shown);

// What the endpoint holds every client to.
http::Limits limits();

}  // namespace tarnwick::phone_endpoint
