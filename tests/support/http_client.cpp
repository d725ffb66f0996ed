/*
 * Gives blocking HTTP exchanges on top of asynchronous Beast reads, because a tcp_stream's expiry
 * acts only on asynchronous operations. A connection is made in the constructor, raw bytes are
 * written without any check of their form, and each read then runs the connection's own io_context
 * on the calling thread until its handler has fired. Bytes received beyond one response stay in
 * the shared buffer, so pipelined answers come out one call at a time, in order.
 */
#include "support/http_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>

namespace tarnwick::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

std::string Reply::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

struct Connection::Impl {
  asio::io_context io;
  beast::tcp_stream stream{io};
  beast::flat_buffer buffer;
};

Connection::Connection(std::uint16_t port, const std::string& address)
    : impl_(std::make_unique<Impl>()) {
  impl_->stream.connect(tcp::endpoint(asio::ip::make_address(address), port));
}

Connection::~Connection() = default;

void Connection::send(std::string_view bytes) {
  asio::write(impl_->stream.socket(), asio::buffer(bytes.data(), bytes.size()));
}

std::optional<Reply> Connection::read(bool head, std::chrono::milliseconds timeout) {
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(256 * 1024 * 1024);
  // A HEAD answer may announce a Content-Length with no body behind it; without the skip the
  // parser would wait for those bytes until the timeout.
  if (head) parser.skip(true);
  beast::error_code ec;
  impl_->stream.expires_after(timeout);
  bool done = false;
  bhttp::async_read(impl_->stream, impl_->buffer, parser, [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  // A finished run() leaves the context stopped, so without this a second read on the connection
  // would return at once with its handler not called.
  impl_->io.restart();
  impl_->io.run();
  if (!done || ec) return std::nullopt;
  const auto& message = parser.get();
  Reply reply;
  reply.status = message.result_int();
  for (const auto& field : message) {
    std::string name(field.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A repeated field overwrites the earlier one, so the last value is kept.
    reply.headers[name] = std::string(field.value());
  }
  reply.body = message.body();
  return reply;
}

bool Connection::closed_by_server(std::chrono::milliseconds timeout) {
  impl_->stream.expires_after(timeout);
  beast::error_code ec;
  bool done = false;
  char byte;
  impl_->stream.async_read_some(asio::buffer(&byte, 1), [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  impl_->io.restart();
  impl_->io.run();
  // End of stream and a reset both count as closed; a byte that arrives gives no error and so
  // yields false.
  return done && ec && ec != beast::error::timeout;
}

std::optional<Reply> request(std::uint16_t port, std::string_view method, std::string_view path,
                             std::string_view host, std::string_view body,
                             const std::string& address) {
  Connection connection(port, address);
  std::string bytes;
  bytes.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
  if (!host.empty()) bytes.append("Host: ").append(host).append("\r\n");
  // An empty POST still states "Content-Length: 0", while an empty GET sends no such line.
  if (method == "POST" || !body.empty())
    bytes.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  bytes.append("Connection: close\r\n\r\n").append(body);
  connection.send(bytes);
  return connection.read(method == "HEAD");
}

}  // namespace tarnwick::testing
