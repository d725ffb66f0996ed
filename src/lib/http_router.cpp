/*
 * Turns a request's target and Host field into host, path and query, picks the handler for it or
 * builds the refusal, and runs that handler. frame() fills in the request first, because
 * Router::decide() matches on the path it leaves. decide() does not run the handler: it returns a
 * pointer to it or a ready refusal, so a caller can decide before the body is in. call() then runs
 * a handler and turns whatever it throws into a 500.
 */
#include "lib/http_router.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <iostream>

namespace tarnwick::http {

Body make_body(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differing bits pile up in diff with no early exit, so the loop takes as many steps for a
  // mismatch in the first byte as for one in the last.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

namespace {

// The scheme's length with its "://", for the schemes this server answers;
// 0 for a target that does not start with one (the origin form, "/path").
std::size_t absolute_prefix(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() < scheme.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.size(); ++i)
      same = same && std::tolower(static_cast<unsigned char>(target[i])) == scheme[i];
    if (same) return scheme.size();
  }
  return 0;
}

}  // namespace

bool frame(Request& request, unsigned version, std::string_view target, std::size_t host_fields,
           std::string_view host) {
  // Two Host fields leave the authority in doubt; HTTP/1.1 requires one.
  if (host_fields > 1 || (host_fields == 0 && version >= 11)) return false;
  request.host = host;
  request.has_host = host_fields == 1;
  const std::size_t question = target.find('?');
  request.query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  target = target.substr(0, question);
  if (const std::size_t prefix = absolute_prefix(target)) {
    const std::size_t slash = std::min(target.find('/', prefix), target.size());
    // An absolute target's authority replaces the Host field, and counts as a host even when an
    // HTTP/1.0 request sent no such field.
    request.host = target.substr(prefix, slash - prefix);
    request.has_host = true;
    target = slash < target.size() ? target.substr(slash) : std::string_view("/");
  }
  request.path = target;
  return true;
}

std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

// The common refusals' bodies are made once.
Response status_answer(unsigned status) {
  static const auto bodies = [] {
    std::vector<std::pair<unsigned, Body>> made;
    for (unsigned code : {400u, 403u, 404u, 405u, 413u, 431u, 500u})
      made.emplace_back(code, make_body(std::string(reason_phrase(code)) + "\n"));
    return made;
  }();
  Response response;
  response.status = status;
  response.content_type = "text/plain; charset=utf-8";
  for (const auto& [code, body] : bodies)
    if (code == status) response.body = body;
  // A status outside the list above, such as 503, gets a body made afresh on each call.
  if (!response.body) response.body = make_body(std::string(reason_phrase(status)) + "\n");
  return response;
}

void Router::add(Method method, std::string path, Handler handler) {
  auto found = std::find_if(routes_.begin(), routes_.end(),
                            [&](const Route& route) { return route.path == path; });
  // GET and POST on one path share a Route, which decide() needs to fill in Allow; adding the same
  // method and path again replaces the handler.
  if (found == routes_.end()) found = routes_.insert(routes_.end(), Route{std::move(path), {}, {}});
  (method == Method::get ? found->get : found->post) = std::move(handler);
}

void Router::guard(Guard guard) { guard_ = std::move(guard); }

Router::Decision Router::decide(const Request& request) const {
  // The guard comes before the route lookup, so a request it refuses gets the same answer whether
  // or not its path exists.
  if (guard_)
    if (auto refused = guard_(request)) return {nullptr, std::move(*refused)};
  // Every route is compared, in constant time, so that the answer's timing
  // tells nothing about how close a path came to a secret one.
  const Route* route = nullptr;
  for (const auto& each : routes_)
    if (constant_time_equal(each.path, request.path)) route = &each;
  if (!route) return {nullptr, status_answer(404)};
  const Handler* handler = nullptr;
  if (request.method == "GET" || request.method == "HEAD") handler = &route->get;
  if (request.method == "POST") handler = &route->post;
  // An empty handler means the path exists but not for this method; other methods, such as PUT,
  // leave the pointer null. Both end in the 405 below.
  if (handler && *handler) return {handler, {}};
  Response refused = status_answer(405);
  std::string allow;
  if (route->get) allow = "GET, HEAD";
  if (route->post) allow += allow.empty() ? "POST" : ", POST";
  refused.headers.emplace_back("Allow", allow);
  return {nullptr, std::move(refused)};
}

Response call(const Handler& handler, const Request& request) {
  try {
    return handler(request);
  } catch (const std::exception& failure) {
    std::cerr << "tarnwick: " << request.method << " request failed: " << failure.what() << "\n";
  } catch (...) {
    std::cerr << "tarnwick: " << request.method << " request failed\n";
  }
  return status_answer(500);
}

}  // namespace tarnwick::http
