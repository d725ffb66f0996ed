#pragma once
// The request-to-answer half of the HTTP layer: the request's framing,
// exact-path routes for GET (which also answers HEAD) and POST, and the
// refusals. Pure: no socket, no event loop.

#include <cstddef>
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

// A body that lies in memory its owner keeps unchanged for as long as it
// lives: `lead`, then `end`, written as they lie. For a document that grows in
// place, whose published part is never written again, and its closing tags.
struct SharedBytes {
  std::shared_ptr<const void> owner;
  std::string_view lead;
  std::string_view end;
  std::size_t size() const { return lead.size() + end.size(); }
};

struct Request {
  std::string_view method;  // "GET", "HEAD", "POST", ...
  std::string_view path;    // the target's path, without its query string
  std::string_view query;   // the target's query, after its "?"; "" when it has none
  // The authority the request names: an absolute target's, else the Host
  // header's; "" when it has neither.
  std::string_view host;
  bool has_host = false;
  std::string_view content_type;  // the Content-Type field's value; "" without one
  std::string_view body;
};

// Sets the request's path, query and host from its target and Host fields, as
// RFC 9112 (section 3.2) frames them: the absolute form of the target
// ("http://127.0.0.1:8888/tarnwick.kml") names the path and, in place of any
// Host field, the authority. False when the request must be answered 400: more
// than one Host field, none in an HTTP/1.1 request, or a Host field or an
// absolute target's authority that is not RFC 3986's host [ ":" port ] (user
// information in it included). `version` is 10 for HTTP/1.0, 11 for HTTP/1.1.
bool frame(Request& request, unsigned version, std::string_view target, std::size_t host_fields,
           std::string_view host);

struct Response {
  unsigned status = 200;
  // Static text: the header is written from it. No Content-Type when empty.
  std::string_view content_type;
  std::string_view cache_control;  // static text; none when empty
  Body body;
  SharedBytes shared;  // the body instead, when `body` is empty
  std::vector<std::pair<std::string, std::string>> headers;  // any others
};

using Handler = std::function<Response(const Request&)>;
// Looks at a request's header before routing; a response it returns is sent
// instead.
using Guard = std::function<std::optional<Response>(const Request&)>;

enum class Method { get, post };  // a GET route answers HEAD too

class Router {
 public:
  // A later route for the same path and method replaces the earlier one. A
  // GET route answers HEAD with the same headers; the session leaves out the
  // body.
  void add(Method method, std::string path, Handler handler);
  void guard(Guard guard);

  // What becomes of a request, decided on its header alone, so that a request
  // that will be refused is answered before its body is read. Either the
  // handler that takes it, or the refusal: the guard's, 404 for an unknown
  // path, 405 with Allow for a method the path does not take.
  struct Decision {
    const Handler* handler = nullptr;
    Response refusal;
  };
  Decision decide(const Request& request) const;

 private:
  struct Route {
    std::string path;
    Handler get;
    Handler post;
  };

  std::vector<Route> routes_;
  Guard guard_;
};

// The handler's answer; 500 when it throws, reported on standard error
// without the path, which may hold a secret.
Response call(const Handler& handler, const Request& request);

// What a request is answered, from the router's decision: the handler's
// answer when a route takes it, else the refusal.
Response answer(const Router& router, const Request& request);

// "Not Found" for 404, and so on; "Unknown" for a status this server never sends.
std::string_view reason_phrase(unsigned status);

// A refusal with its reason phrase as the body.
Response status_answer(unsigned status);

// Compares in time that depends only on the lengths, not on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tarnwick::http
