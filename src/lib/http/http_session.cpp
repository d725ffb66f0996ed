// One connection's states (state_), and the moves between them:
//   idle        waiting for a request's first byte, on the idle time-out;
//               a byte comes: reading.
//   reading     the request is coming, on the request time-out. Its header
//               in before its body and passed by the router: prechecked;
//               refused on its header (its framing or the router), malformed
//               or too large: refusing; whole: answering, whether the router
//               takes it or refuses it, but refusing when its framing is
//               refused (a Host field in doubt ends the connection).
//   prechecked  the body is coming (told to, after 100 Continue when asked);
//               whole: answering; malformed or too large: refusing.
//   answering   the answer goes out, on the request time-out; out and kept
//               alive: idle (reading, when the next request is already in);
//               out and the last: closed, or discarding when bytes follow it.
//   refusing    the answer goes out, on the request time-out, the request's
//               rest unread; out: discarding.
//   discarding  what the client still sends is thrown away; quiet, gone or
//               out of time: closed.
//   closed      from any state: the client left, a write failed, a deadline
//               passed, or the server made room for a new connection.
#include "lib/http/http_session.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <utility>

namespace tarnwick::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// What one read of a request asks for.
constexpr std::size_t read_size = 16 * 1024;
// What one read of a discarded body drops: all that is queued, in practice.
constexpr std::size_t discard_read_size = std::size_t{1} << 30;
// Past the header limit, bytes the buffer may hold before a header that has
// not ended is refused: the parser needs a little room to see the end.
constexpr std::size_t header_slack = 4096;

// Where a write on a non-blocking socket left off.
enum class Sent { all, wait, failed };

// Header and body (in two parts) in one gathered write, straight from where
// they lie, never blocking; `more` tells the kernel that more follows (the
// FIN). Adds what went out to `written`, which counts from the header's first
// byte.
Sent write_gathered(int socket, std::string_view header, const SharedBytes& body, bool more,
                    std::size_t& written) {
  const std::string_view pieces[] = {header, body.lead, body.end};
  const std::size_t total = header.size() + body.size();
  while (written < total) {
    iovec parts[3];
    std::size_t count = 0;
    std::size_t skip = written;
    for (const std::string_view piece : pieces) {
      if (skip >= piece.size()) {
        skip -= piece.size();
        continue;
      }
      parts[count++] = {const_cast<char*>(piece.data() + skip), piece.size() - skip};
      skip = 0;
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    const ssize_t n =
        ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sent::wait;
    return Sent::failed;
  }
  return Sent::all;
}

// The answer's body as the session writes it.
SharedBytes bytes_of(Response& answer) {
  if (!answer.body) return std::move(answer.shared);
  const std::string_view text = *answer.body;
  return {std::move(answer.body), text, {}};
}

}  // namespace

std::optional<Request> view_of(const Message& message) {
  const auto host = message.find(bhttp::field::host);
  Request view;
  view.method = message.method_string();
  view.body = message.body();
  if (const auto type = message.find(bhttp::field::content_type); type != message.end())
    view.content_type = type->value();
  if (!frame(view, message.version(), message.target(), message.count(bhttp::field::host),
             host != message.end() ? std::string_view(host->value()) : std::string_view()))
    return std::nullopt;
  return view;
}

Session::Session(tcp::socket socket, const SessionContext& context)
    : socket_(std::move(socket)), context_(context) {
  context_.host.enrol(*this);
}

Session::~Session() { close(); }

void Session::start() {
  beast::error_code ignored;
  socket_.non_blocking(true, ignored);  // writes are tried at once; see write_answer()
  next_request();
}

void Session::expire(Clock::time_point now) {
  if (now >= deadline_) close();
}

void Session::close() {
  if (state_ == State::closed) return;
  state_ = State::closed;
  context_.host.release(*this);
  beast::error_code ignored;
  socket_.close(ignored);
}

void Session::deadline_in(std::chrono::milliseconds timeout) { deadline_ = Clock::now() + timeout; }

// Waiting for the next request on a kept-alive connection is idle time; once
// its first bytes are in, the whole request must arrive within the limit.
void Session::next_request() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(limits().max_header_bytes));
  parser_->body_limit(limits().max_body_bytes);
  parser_->eager(true);
  state_ = buffer_.size() > 0 ? State::reading : State::idle;
  deadline_in(state_ == State::reading ? limits().request_timeout : limits().idle_timeout);
  parse();
}

void Session::parse() {
  while (buffer_.size() > 0) {
    beast::error_code ec;
    const std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == bhttp::error::need_more) break;
    if (ec == bhttp::error::header_limit) return refuse(status_answer(431));
    if (ec == bhttp::error::body_limit) return refuse(status_answer(413));
    if (ec) return refuse(status_answer(400));
    if (parser_->is_done()) return respond();
    if (used == 0) break;
  }
  // The header alone decides a refusal, before the body is read: a refused
  // body is never buffered, and a client that waits for 100 Continue is told
  // to go on only when its body will be taken.
  if (state_ == State::reading && parser_->is_header_done()) {
    const auto& request = parser_->get();
    const bool head = request.method() == bhttp::verb::head;
    const auto framed = view_of(request);
    if (!framed) return refuse(status_answer(400), request.version(), head);
    auto decision = context_.router.decide(*framed);
    if (!decision.handler) return refuse(std::move(decision.refusal), request.version(), head);
    state_ = State::prechecked;
    if (wants_continue()) return send_continue();
  }
  read_more();
}

void Session::read_more() {
  if (buffer_.size() >= limits().max_header_bytes + header_slack && !parser_->is_header_done())
    return refuse(status_answer(431));
  socket_.async_read_some(
      buffer_.prepare(read_size),
      [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->on_read(ec, n); });
}

void Session::on_read(beast::error_code ec, std::size_t n) {
  // The client left, or the connection was closed, perhaps after this read
  // had already completed: nothing moves a session out of closed.
  if (ec || state_ == State::closed) return close();
  buffer_.commit(n);
  if (state_ == State::idle) {
    state_ = State::reading;
    deadline_in(limits().request_timeout);
  }
  parse();
}

// A client that asks before sending its body (curl does, past 1 KiB) is told to go on.
bool Session::wants_continue() const {
  const auto& header = parser_->get();
  const auto expect = header.find(bhttp::field::expect);
  return expect != header.end() && beast::iequals(expect->value(), "100-continue");
}

void Session::send_continue() {
  static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
  asio::async_write(socket_, asio::buffer(interim.data(), interim.size()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) return self->close();
                      self->read_more();
                    });
}

// The request is whole: a refusal of it by the router leaves nothing unread,
// so the connection may go on. The router decides on the header alone: a
// request it passed before its body came is taken now as it was then.
void Session::respond() {
  const auto& request = parser_->get();
  const bool head = request.method() == bhttp::verb::head;
  const auto framed = view_of(request);
  if (!framed) return refuse(status_answer(400), request.version(), head);
  state_ = State::answering;
  send(answer(context_.router, *framed), request.version(), request.keep_alive(), head);
}

// Refused before the request was read whole (a malformed one as HTTP/1.1):
// the rest of it is never read, so the connection cannot be reused. Nor can
// it after a request refused on its framing, whole or not.
void Session::refuse(Response refusal, unsigned version, bool head) {
  state_ = State::refusing;
  send(std::move(refusal), version, false, head);
}

void Session::send(Response answer, unsigned version, bool keep_alive, bool head) {
  write_header(answer, version, keep_alive);
  answer_ = head ? SharedBytes{} : bytes_of(answer);
  written_ = 0;
  deadline_in(limits().request_timeout);  // for the client to take the answer
  // A second answer on a connection may follow one the client has not yet
  // acknowledged: without TCP_NODELAY it would wait for the delayed ACK.
  if (!nodelay_ && keep_alive) {
    beast::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    nodelay_ = true;
  }
  write_answer(keep_alive);
}

// Most answers fit the socket's buffer at once: written here, they cost one
// system call and no trip through the event loop. A large one, or one to a
// client that reads slowly, goes on once the socket has room again.
void Session::write_answer(bool keep_alive) {
  // When the connection ends with this answer, the kernel is told more is
  // coming: the shutdown that follows sends the FIN in the answer's own
  // segment, and the client takes answer and end together.
  const bool last = !keep_alive && state_ == State::answering && buffer_.size() == 0;
  switch (write_gathered(socket_.native_handle(), header_, answer_, last, written_)) {
    case Sent::failed:
      return close();
    case Sent::wait:
      return socket_.async_wait(tcp::socket::wait_write,
                                [self = shared_from_this(), keep_alive](beast::error_code ec) {
                                  if (ec) return self->close();
                                  self->write_answer(keep_alive);
                                });
    case Sent::all:
      break;
  }
  answer_ = {};
  if (!keep_alive) return finish();
  // A pipelined request is taken up from the event loop, so that a long
  // burst of them does not deepen the stack; the connection may have been
  // closed meanwhile.
  if (buffer_.size() > 0)
    return asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->state_ != State::closed) self->next_request();
    });
  next_request();
}

// The answer's header, into a buffer the connection keeps from one answer to
// the next: serving a kept-alive client allocates nothing here.
void Session::write_header(const Response& answer, unsigned version, bool keep_alive) {
  header_.clear();
  header_.append(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  append_number(answer.status);
  header_.append(" ").append(reason_phrase(answer.status)).append("\r\n");
  auto field = [this](std::string_view name, std::string_view value) {
    header_.append(name).append(": ").append(value).append("\r\n");
  };
  if (!answer.content_type.empty()) field("Content-Type", answer.content_type);
  if (!answer.cache_control.empty()) field("Cache-Control", answer.cache_control);
  for (const auto& [name, value] : answer.headers) field(name, value);
  header_.append("Content-Length: ");
  append_number(answer.body ? answer.body->size() : answer.shared.size());
  header_.append("\r\n");
  if (!keep_alive)
    field("Connection", "close");
  else if (version == 10)
    field("Connection", "keep-alive");
  header_.append("\r\n");
}

void Session::append_number(std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  header_.append(digits, end);
}

// The FIN goes out behind the answer first: a bare close with bytes from the
// client still unread would reset the connection and could destroy the answer
// before the client reads it (a refused large body, say), or one still held
// back for the FIN (see write_answer()).
void Session::finish() {
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  if (state_ == State::answering && buffer_.size() == 0) return close();
  discard();
}

// What the client still sends is read and thrown away, never buffered, until
// it has sent all, goes quiet or runs out of time (see Limits): its writes then
// never meet a reset before it has read the answer. At the connection cap a
// discarding connection is the first to make way.
void Session::discard() {
  if (state_ != State::discarding) {
    state_ = State::discarding;
    buffer_.clear();
    buffer_.shrink_to_fit();
    parser_.reset();
    discard_end_ = Clock::now() + limits().discard_total;
  }
  deadline_ = std::min(Clock::now() + limits().discard_quiet, discard_end_);
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
    if (ec) return self->close();
    // Asked to truncate, TCP drops the queued bytes in the kernel: nothing is copied.
    const ssize_t n =
        ::recv(self->socket_.native_handle(), nullptr, discard_read_size, MSG_TRUNC | MSG_DONTWAIT);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) return self->discard();
    self->close();  // the client has sent all it had, or is gone
  });
}

}  // namespace tarnwick::http
