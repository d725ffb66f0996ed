/*
 * Turns a fixture's plain text into the bytes an app would send, then parses those same bytes, so
 * that bytes() and request() describe one message. Any fixture that does not fit throws from the
 * constructor.
 */
#include "support/app_report.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <stdexcept>

#include "lib/http/http_session.h"
#include "support/golden.h"

namespace tarnwick::testing {
namespace {

namespace bhttp = boost::beast::http;

// The fixture's LF text as the app sends it.
std::string as_sent(std::string text, std::string_view path) {
  const std::size_t token = text.find("/TOKEN");
  // A fixture that cannot be read ends here too, since golden then returns a message without this
  // token.
  if (token == std::string::npos) throw std::runtime_error("a report fixture without /TOKEN");
  text.replace(token, 6, path);
  const std::size_t blank = text.find("\n\n");
  if (blank == std::string::npos)
    throw std::runtime_error("a report fixture without its header's end");
  std::string body = text.substr(blank + 2);
  if (!body.empty() && body.back() == '\n') body.pop_back();
  std::string header;
  // The range includes the first newline of the blank line, so the last header line gets its CRLF
  // as well.
  for (char c : text.substr(0, blank + 1))
    header += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const bool post = text.rfind("POST ", 0) == 0;
  // A POST without a body still states a length of 0.
  if (post || !body.empty()) header += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return header + "\r\n" + body;
}

}  // namespace

struct AppReport::Parsed {
  bhttp::request_parser<bhttp::string_body> parser;
};

AppReport::AppReport(const std::string& name, std::string_view path)
    : bytes_(as_sent(golden("reports/" + name + ".http"), path)),
      parsed_(std::make_unique<Parsed>()) {
  parsed_->parser.body_limit(16 * 1024 * 1024);
  // Without eager parsing, put would stop after the header and is_done would fail for a report
  // with a body.
  parsed_->parser.eager(true);
  boost::beast::error_code ec;
  parsed_->parser.put(boost::asio::buffer(bytes_), ec);
  if (ec || !parsed_->parser.is_done())
    throw std::runtime_error("a report fixture that is no request");
  const auto framed = http::view_of(parsed_->parser.get());
  if (!framed) throw std::runtime_error("a report fixture whose framing is refused");
  request_ = *framed;
}

AppReport::~AppReport() = default;

}  // namespace tarnwick::testing
