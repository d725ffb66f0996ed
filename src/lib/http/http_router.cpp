#include "lib/http/http_router.h"

#include <algorithm>
#include <boost/url/ipv6_address.hpp>
#include <exception>
#include <iostream>

#include "lib/text/ascii.h"

namespace tarnwick::http {

Body make_body(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

namespace {

namespace urls = boost::urls;

// The scheme's length with its "://", for the schemes this server answers;
// 0 for a target that does not start with one (the origin form, "/path").
std::size_t absolute_prefix(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"})
    if (ascii::iequals(target.substr(0, scheme.size()), scheme)) return scheme.size();
  return 0;
}

using ascii::is_digit;

bool hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// RFC 3986's unreserved and sub-delims characters.
bool name_character(char c) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return letter || is_digit(c) ||
         std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// reg-name = *( unreserved / pct-encoded / sub-delims ). An IPv4 address is
// one too, as far as its characters go: "127.0.0.1.example" is a name.
bool reg_name(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size() || !hex_digit(text[i + 1]) || !hex_digit(text[i + 2])) return false;
      i += 2;
    } else if (!name_character(text[i])) {
      return false;
    }
  }
  return true;
}

// IPvFuture = "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" ); the "v"
// in either case.
bool ip_future(std::string_view text) {
  if (text.empty() || (text[0] != 'v' && text[0] != 'V')) return false;
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || dot == 1) return false;
  if (!std::all_of(text.begin() + 1, text.begin() + dot, hex_digit)) return false;
  const std::string_view rest = text.substr(dot + 1);
  return !rest.empty() && std::all_of(rest.begin(), rest.end(),
                                      [](char c) { return c == ':' || name_character(c); });
}

// host [ ":" port ], host = IP-literal / IPv4address / reg-name, port = *DIGIT.
// Boost.URL's authority parser is not used: it takes user information, and
// older releases (1.81 among them) refuse a name that begins with an IPv4
// address, such as "127.0.0.1.example".
bool valid_host(std::string_view value) {
  std::size_t end = 0;
  if (!value.empty() && value[0] == '[') {
    end = value.find(']');
    if (end == std::string_view::npos) return false;
    const std::string_view literal = value.substr(1, end - 1);
    if (!urls::parse_ipv6_address(literal) && !ip_future(literal)) return false;
    ++end;
  } else {
    end = std::min(value.find(':'), value.size());
    if (!reg_name(value.substr(0, end))) return false;
  }
  const std::string_view port = value.substr(end);
  return port.empty() || (port[0] == ':' && std::all_of(port.begin() + 1, port.end(), is_digit));
}

}  // namespace

bool frame(Request& request, unsigned version, std::string_view target, std::size_t host_fields,
           std::string_view host) {
  // Two Host fields leave the authority in doubt; HTTP/1.1 requires one.
  if (host_fields > 1 || (host_fields == 0 && version >= 11)) return false;
  if (host_fields == 1 && !valid_host(host)) return false;
  request.host = host;
  request.has_host = host_fields == 1;
  const std::size_t question = target.find('?');
  request.query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  target = target.substr(0, question);
  if (const std::size_t prefix = absolute_prefix(target)) {
    const std::size_t slash = std::min(target.find('/', prefix), target.size());
    request.host = target.substr(prefix, slash - prefix);
    request.has_host = true;
    if (!valid_host(request.host)) return false;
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
  if (!response.body) response.body = make_body(std::string(reason_phrase(status)) + "\n");
  return response;
}

void Router::add(Method method, std::string path, Handler handler) {
  auto found = std::find_if(routes_.begin(), routes_.end(),
                            [&](const Route& route) { return route.path == path; });
  if (found == routes_.end()) found = routes_.insert(routes_.end(), Route{std::move(path), {}, {}});
  (method == Method::get ? found->get : found->post) = std::move(handler);
}

void Router::guard(Guard guard) { guard_ = std::move(guard); }

Router::Decision Router::decide(const Request& request) const {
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

Response answer(const Router& router, const Request& request) {
  Router::Decision decision = router.decide(request);
  return decision.handler ? call(*decision.handler, request) : std::move(decision.refusal);
}

}  // namespace tarnwick::http
