#pragma once
// One connection's request/answer cycle: parsing straight from the read
// buffer, 100-continue, the answer's header and its write, keep-alive and
// pipelining, and the discarding of an unread body before a close. The server that accepted
// the connection keeps the list of sessions and their deadlines.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/http/http_limits.h"
#include "lib/http/http_router.h"

namespace tarnwick::http {

using Clock = std::chrono::steady_clock;

// A request as Boost.Beast parses it.
using Message = boost::beast::http::request<boost::beast::http::string_body>;

// The request as the router sees it, its views into `message`; nothing when
// its framing is refused (see frame()). Its body is what has been read of it
// so far: when the router decides on the header alone, none or a part.
std::optional<Request> view_of(const Message& message);

class Session;

// What a session needs of the server that accepted it: to be counted among
// the open connections from its start to its close.
class SessionHost {
 public:
  virtual void enrol(Session& session) = 0;
  virtual void release(Session& session) = 0;

 protected:
  ~SessionHost() = default;
};

// The server's parts that a session uses; they outlive every session.
struct SessionContext {
  const Router& router;
  const Limits& limits;
  SessionHost& host;
};

// Requests are parsed straight from the read buffer, so a kept-alive or
// pipelined request costs one read and one write; deadlines are plain time
// stamps that the server's sweep checks, not a timer per operation.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::ip::tcp::socket socket, const SessionContext& context);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start();

  // Called by the sweep: closes the connection once its deadline has passed,
  // whether it sat idle, stalled in a request or stopped taking its answer.
  void expire(Clock::time_point now);
  Clock::time_point deadline() const { return deadline_; }
  // Whether it only throws away what the client still sends after its answer.
  bool discarding() const { return state_ == State::discarding; }

  // Gives up the connection's place at once; its pending operations end with
  // an error and the session with them.
  void close();

 private:
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;
  // See the head of http_session.cpp.
  enum class State { idle, reading, prechecked, answering, refusing, discarding, closed };

  const Limits& limits() const { return context_.limits; }
  void deadline_in(std::chrono::milliseconds timeout);

  void next_request();
  void parse();
  void read_more();
  void on_read(boost::beast::error_code ec, std::size_t n);
  bool wants_continue() const;
  void send_continue();
  void respond();
  void refuse(Response refusal, unsigned version = 11, bool head = false);
  void send(Response answer, unsigned version, bool keep_alive, bool head);
  void write_answer(bool keep_alive);
  void write_header(const Response& answer, unsigned version, bool keep_alive);
  void append_number(std::uint64_t value);
  void finish();
  void discard();

  boost::asio::ip::tcp::socket socket_;
  SessionContext context_;
  boost::beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  State state_ = State::idle;
  Clock::time_point deadline_;
  bool nodelay_ = false;  // TCP_NODELAY set, at the first kept-alive answer
  std::string header_;
  SharedBytes answer_;       // the body being written, kept alive until it is out
  std::size_t written_ = 0;  // of header and body
  Clock::time_point discard_end_;
};

}  // namespace tarnwick::http
