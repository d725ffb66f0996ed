#include "lib/http_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <cstring>
#include <iostream>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace tarnwick::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

Body make_body(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// --- Routing -----------------------------------------------------------------

namespace {

std::string_view reason(unsigned status) {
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

// A refusal with its reason phrase as the body; the common ones are made once.
Response plain(unsigned status) {
  static const auto bodies = [] {
    std::vector<std::pair<unsigned, Body>> made;
    for (unsigned code : {400u, 403u, 404u, 405u, 413u, 431u, 500u})
      made.emplace_back(code, make_body(std::string(reason(code)) + "\n"));
    return made;
  }();
  Response response;
  response.status = status;
  response.content_type = "text/plain; charset=utf-8";
  for (const auto& [code, body] : bodies)
    if (code == status) response.body = body;
  if (!response.body) response.body = make_body(std::string(reason(status)) + "\n");
  return response;
}

}  // namespace

void Router::get(std::string path, Handler handler) {
  for (auto& route : routes_)
    if (route.path == path) {
      route.get = std::move(handler);
      return;
    }
  routes_.push_back(Route{std::move(path), std::move(handler), nullptr});
}

void Router::post(std::string path, Handler handler) {
  for (auto& route : routes_)
    if (route.path == path) {
      route.post = std::move(handler);
      return;
    }
  routes_.push_back(Route{std::move(path), nullptr, std::move(handler)});
}

void Router::guard(Guard guard) { guard_ = std::move(guard); }

// Every route is compared, in constant time, so that the answer's timing tells
// nothing about how close a path came to a secret one.
const Router::Route* Router::find(std::string_view path) const {
  const Route* found = nullptr;
  for (const auto& route : routes_)
    if (constant_time_equal(route.path, path)) found = &route;
  return found;
}

std::optional<Response> Router::refusal(const Request& request) const {
  if (guard_)
    if (auto refused = guard_(request)) return refused;
  const Route* route = find(request.path);
  if (!route) return plain(404);
  const bool is_get = request.method == "GET" || request.method == "HEAD";
  if ((is_get && route->get) || (request.method == "POST" && route->post)) return std::nullopt;
  Response refused = plain(405);
  std::string allow;
  if (route->get) allow = "GET, HEAD";
  if (route->post) allow += allow.empty() ? "POST" : ", POST";
  refused.headers.emplace_back("Allow", allow);
  return refused;
}

Response Router::handle(const Request& request) const {
  const Route* route = find(request.path);
  const Handler& handler = request.method == "POST" ? route->post : route->get;
  try {
    return handler(request);
  } catch (const std::exception& failure) {
    std::cerr << "tarnwick: " << request.method << " request failed: " << failure.what() << "\n";
  } catch (...) {
    std::cerr << "tarnwick: " << request.method << " request failed\n";
  }
  return plain(500);
}

Response Router::answer(const Request& request) const {
  if (auto refused = refusal(request)) return *refused;
  return handle(request);
}

// --- Serving -----------------------------------------------------------------

namespace {

using Parser = bhttp::request_parser<bhttp::string_body>;

}  // namespace

// A large body copied once into read-only memory of its own, on huge pages
// where the kernel grants them. Each answer hands the socket references to
// these pages (vmsplice into a pipe, then splice) instead of copying the bytes
// in, so the body is never copied per request. Pages still queued in a socket
// when this is unmapped stay with the socket, unchanged: nothing writes them.
class BodyPages {
 public:
  // None when the memory cannot be had; the body is then written as usual.
  static std::shared_ptr<const BodyPages> make(std::string_view bytes) {
    // Whole huge pages, aligned: physically contiguous memory that the client
    // side copies from faster than scattered small pages.
    constexpr std::size_t huge = 2u << 20;
    const std::size_t size = (bytes.size() + huge - 1) / huge * huge;
    void* mapped =
        ::mmap(nullptr, size + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    char* const start = static_cast<char*>(mapped);
    const auto at = reinterpret_cast<std::uintptr_t>(start);
    char* const aligned = start + ((huge - at % huge) % huge);
    if (aligned != start) ::munmap(start, static_cast<std::size_t>(aligned - start));
    ::munmap(aligned + size, static_cast<std::size_t>(start + size + huge - (aligned + size)));
    ::madvise(aligned, size, MADV_HUGEPAGE);  // a hint; small pages work as well
    std::memcpy(aligned, bytes.data(), bytes.size());
    ::mprotect(aligned, size, PROT_READ);
    return std::make_shared<const BodyPages>(aligned, size);
  }

  BodyPages(char* data, std::size_t mapped) : data_(data), mapped_(mapped) {}
  ~BodyPages() { ::munmap(data_, mapped_); }
  BodyPages(const BodyPages&) = delete;
  BodyPages& operator=(const BodyPages&) = delete;

  char* data() const { return data_; }

 private:
  char* data_;
  std::size_t mapped_;
};

// The pipe a connection splices a large body through, made when first needed.
class Pipe {
 public:
  Pipe() = default;
  ~Pipe() {
    if (ends_[0] >= 0) ::close(ends_[0]), ::close(ends_[1]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool open() { return ends_[0] >= 0 || ::pipe2(ends_, O_NONBLOCK | O_CLOEXEC) == 0; }
  int out() const { return ends_[0]; }
  int in() const { return ends_[1]; }

 private:
  int ends_[2] = {-1, -1};
};

class Session;

struct Server::Impl {
  Impl(Router r, Limits l) : router(std::move(r)), limits(l) {}

  void accept();
  void enrol(Session* session);
  void release(Session* session);
  void make_room();
  void sweep();
  std::shared_ptr<const BodyPages> pages_for(const Body& body);

  Router router;
  Limits limits;
  // Every open connection, for the sweep that closes those past their deadline.
  // Declared before the io_context: sessions still pending when it is destroyed
  // leave this set as they go.
  std::unordered_set<Session*> sessions;
  std::atomic<std::size_t> connections{0};
  bool sweeping = false;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  tcp::socket next{io};  // the connection being accepted
  asio::steady_timer sweeper{io};
  // The pages of the last large body sent. The feed serves one document until
  // the next replaces it, so one entry is all it takes.
  Body paged_body;
  std::shared_ptr<const BodyPages> paged;
};

namespace {

using Clock = std::chrono::steady_clock;
// How often deadlines are looked at: time-outs are kept to within this.
constexpr auto sweep_period = std::chrono::milliseconds(250);
// From this size on a body is spliced from its pages. Below it, copying it
// into the socket with the header, in one call, costs less than more calls.
constexpr std::size_t splice_threshold = 64 * 1024;
// Unsent bytes a socket may hold while a large body goes out. Bytes queued
// beyond what the client's window takes are sent later by whoever processes
// its ACKs, on loopback the client's own CPU; kept few, the serving thread
// sends them itself as room opens.
constexpr int unsent_limit = 32 * 1024;

}  // namespace

// One connection. Requests are parsed straight from the read buffer, so a
// kept-alive or pipelined request costs one read and one write; deadlines are
// plain time stamps that the server's sweep checks, not a timer per operation.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server::Impl& server) : socket_(std::move(socket)), server_(server) {
    server_.enrol(this);
  }
  ~Session() { close(); }

  void start() {
    beast::error_code ignored;
    socket_.non_blocking(true, ignored);  // writes are tried at once; see send()
    next_request();
  }

  // Called by the sweep: closes the connection once its deadline has passed,
  // whether it sat idle, stalled in a request or stopped taking its answer.
  void expire(Clock::time_point now) {
    if (now >= deadline_) close();
  }

  Clock::time_point deadline() const { return deadline_; }

  // Gives up the connection's place at once; its pending operations end with
  // an error and the session with them.
  void close() {
    if (closed_) return;
    closed_ = true;
    server_.release(this);
    beast::error_code ignored;
    socket_.close(ignored);
  }

 private:
  const Limits& limits() const { return server_.limits; }
  void deadline_in(std::chrono::milliseconds timeout) { deadline_ = Clock::now() + timeout; }

  // Waiting for the next request on a kept-alive connection is idle time; once
  // its first bytes are in, the whole request must arrive within the limit.
  void next_request() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits().max_header_bytes));
    parser_->body_limit(limits().max_body_bytes);
    parser_->eager(true);
    prechecked_ = false;
    reading_request_ = buffer_.size() > 0;
    deadline_in(reading_request_ ? limits().request_timeout : limits().idle_timeout);
    parse();
  }

  void parse() {
    while (buffer_.size() > 0) {
      beast::error_code ec;
      const std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == bhttp::error::need_more) break;
      if (ec) return on_error(ec);
      if (parser_->is_done()) return respond();
      if (used == 0) break;
    }
    if (parser_->is_header_done() && !prechecked_ && !parser_->is_done()) {
      prechecked_ = true;
      if (auto refused = server_.router.refusal(view())) return send_refusal(std::move(*refused));
      if (wants_continue()) return send_continue();
    }
    read_more();
  }

  void read_more() {
    if (buffer_.size() >= limits().max_header_bytes + 4096 && !parser_->is_header_done())
      return refuse(431);
    socket_.async_read_some(
        buffer_.prepare(16 * 1024),
        [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->on_read(ec, n); });
  }

  void on_read(beast::error_code ec, std::size_t n) {
    if (ec) return close();  // the client left, or the sweep closed us
    buffer_.commit(n);
    if (!reading_request_) {
      reading_request_ = true;
      deadline_in(limits().request_timeout);
    }
    parse();
  }

  // A client that asks before sending its body (curl does, past 1 KiB) is told to go on.
  bool wants_continue() const {
    const auto& header = parser_->get();
    const auto expect = header.find(bhttp::field::expect);
    return expect != header.end() && beast::iequals(expect->value(), "100-continue");
  }

  void send_continue() {
    static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(socket_, asio::buffer(interim.data(), interim.size()),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->close();
                        self->read_more();
                      });
  }

  void on_error(beast::error_code ec) {
    if (ec == bhttp::error::header_limit) return refuse(431);
    if (ec == bhttp::error::body_limit) return refuse(413);
    refuse(400);
  }

  // The request as the router sees it; the body is whatever has been read.
  Request view() const {
    const auto& request = parser_->get();
    const std::string_view target = request.target();
    const auto host = request.find(bhttp::field::host);
    Request view;
    view.method = request.method_string();
    view.path = target.substr(0, target.find('?'));
    view.has_host = host != request.end();
    if (view.has_host) view.host = host->value();
    view.body = request.body();
    return view;
  }

  void respond() {
    const auto& request = parser_->get();
    const bool head = request.method() == bhttp::verb::head;
    if (!prechecked_)
      if (auto refused = server_.router.refusal(view()))
        return send(std::move(*refused), request.version(), request.keep_alive(), head);
    send(server_.router.handle(view()), request.version(), request.keep_alive(), head);
  }

  // Refused on its header alone: the body, if any, is never read, so the
  // connection cannot be reused.
  void send_refusal(Response refused) {
    refused_ = true;
    const auto& request = parser_->get();
    send(std::move(refused), request.version(), false, request.method() == bhttp::verb::head);
  }

  // Malformed, oversized or too slow: answer, then close.
  void refuse(unsigned status) {
    refused_ = true;
    send(plain(status), 11, false, false);
  }

  void send(Response answer, unsigned version, bool keep_alive, bool head) {
    write_header(answer, version, keep_alive);
    answer_ = head ? nullptr : std::move(answer.body);
    reading_request_ = false;
    deadline_in(limits().request_timeout);  // for the client to take the answer
    // A second answer on a connection may follow one the client has not yet
    // acknowledged: without TCP_NODELAY it would wait for the delayed ACK.
    if (!nodelay_ && keep_alive) {
      beast::error_code ignored;
      socket_.set_option(tcp::no_delay(true), ignored);
      nodelay_ = true;
    }
    if (answer_ && answer_->size() >= splice_threshold && pipe_.open())
      pages_ = server_.pages_for(answer_);
    if (pages_) return send_header_then_pages(keep_alive);
    // Header and shared body in one gathered write, straight from where they
    // lie. Most answers fit the socket's buffer at once: written here, they
    // cost one system call and no trip through the event loop.
    const std::array<asio::const_buffer, 2> buffers{
        asio::buffer(header_), answer_ ? asio::buffer(*answer_) : asio::const_buffer()};
    // When the connection ends with this answer, the kernel is told more is
    // coming: the shutdown that follows sends the FIN in the answer's own segment,
    // and the client takes answer and end together.
    const bool last = !keep_alive && !refused_ && buffer_.size() == 0;
    beast::error_code ec;
    const std::size_t written = socket_.send(buffers, last ? MSG_MORE : 0, ec);
    const std::size_t total = asio::buffer_size(buffers);
    if (!ec && written == total) return written_out(keep_alive);
    if (ec && ec != asio::error::would_block) return close();
    asio::async_write(socket_, rest_of(buffers, ec ? 0 : written),
                      [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
                        if (ec) return self->close();
                        self->written_out(keep_alive);
                      });
  }

  // The header goes out marked as having more to follow, so that it shares its
  // segment with the first of the body.
  void send_header_then_pages(bool keep_alive) {
    if (!unsent_limited_) {
      ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent_limit,
                   sizeof unsent_limit);
      unsent_limited_ = true;
    }
    beast::error_code ec;
    const std::size_t written = socket_.send(asio::buffer(header_), MSG_MORE, ec);
    if (ec && ec != asio::error::would_block) return close();
    if (!ec && written == header_.size()) return send_pages(keep_alive);
    asio::async_write(socket_, asio::buffer(header_) + (ec ? 0 : written),
                      [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
                        if (ec) return self->close();
                        self->send_pages(keep_alive);
                      });
  }

  // Pages go into the pipe a pipe's worth at a time and on into the socket for
  // as long as it takes them; then the connection waits until it has room.
  void send_pages(bool keep_alive) {
    const std::size_t size = answer_->size();
    while (in_pipe_ > 0 || piped_ < size) {
      if (in_pipe_ == 0) {
        iovec rest{pages_->data() + piped_, size - piped_};
        const ssize_t n = ::vmsplice(pipe_.in(), &rest, 1, SPLICE_F_NONBLOCK);
        if (n <= 0) return close();
        piped_ += static_cast<std::size_t>(n);
        in_pipe_ = static_cast<std::size_t>(n);
      }
      const unsigned more = piped_ < size ? SPLICE_F_MORE : 0;
      const ssize_t n = ::splice(pipe_.out(), nullptr, socket_.native_handle(), nullptr, in_pipe_,
                                 SPLICE_F_NONBLOCK | more);
      if (n > 0) {
        in_pipe_ -= static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN)
        return socket_.async_wait(tcp::socket::wait_write,
                                  [self = shared_from_this(), keep_alive](beast::error_code ec) {
                                    if (ec) return self->close();
                                    self->send_pages(keep_alive);
                                  });
      return close();  // the client is gone
    }
    pages_.reset();
    piped_ = 0;
    written_out(keep_alive);
  }

  static std::array<asio::const_buffer, 2> rest_of(const std::array<asio::const_buffer, 2>& buffers,
                                                   std::size_t written) {
    if (written < buffers[0].size()) return {buffers[0] + written, buffers[1]};
    return {buffers[1] + (written - buffers[0].size()), asio::const_buffer()};
  }

  void written_out(bool keep_alive) {
    answer_.reset();
    if (!keep_alive) return finish();
    // A pipelined request is taken up from the event loop, so that a long
    // burst of them does not deepen the stack.
    if (buffer_.size() > 0)
      return asio::post(socket_.get_executor(),
                        [self = shared_from_this()] { self->next_request(); });
    next_request();
  }

  // The answer's header, into a buffer the connection keeps from one answer to
  // the next: serving a kept-alive client allocates nothing here.
  void write_header(const Response& answer, unsigned version, bool keep_alive) {
    header_.clear();
    header_.append(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
    append_number(answer.status);
    header_.append(" ").append(reason(answer.status)).append("\r\n");
    auto field = [this](std::string_view name, std::string_view value) {
      header_.append(name).append(": ").append(value).append("\r\n");
    };
    if (!answer.content_type.empty()) field("Content-Type", answer.content_type);
    if (!answer.cache_control.empty()) field("Cache-Control", answer.cache_control);
    for (const auto& [name, value] : answer.headers) field(name, value);
    header_.append("Content-Length: ");
    append_number(answer.body ? answer.body->size() : 0);
    header_.append("\r\n");
    if (!keep_alive)
      field("Connection", "close");
    else if (version == 10)
      field("Connection", "keep-alive");
    header_.append("\r\n");
  }

  void append_number(std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    header_.append(digits, end);
  }

  // Closing with unread bytes pending would reset the connection and could
  // destroy the answer before the client reads it (a refused large body, say):
  // then stop sending and drain what the client still sends, for a short while.
  void finish() {
    // The FIN goes out behind the answer first: a bare close with bytes from
    // the client still unread would reset the connection and drop an answer
    // still held back for the FIN (see send()).
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    if (!refused_ && buffer_.size() == 0) return close();
    deadline_ = Clock::now() + std::chrono::seconds(2);
    drain();
  }

  void drain() {
    buffer_.clear();
    socket_.async_read_some(buffer_.prepare(64 * 1024),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > self->limits().max_drain_bytes)
                                return self->close();
                              self->drain();
                            });
  }

  tcp::socket socket_;
  Server::Impl& server_;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  Clock::time_point deadline_;
  bool reading_request_ = false;
  bool prechecked_ = false;
  bool nodelay_ = false;
  bool refused_ = false;
  bool closed_ = false;
  std::string header_;
  Body answer_;  // the body being written, kept alive until it is out
  // A large body's pages while they are sent, and how far they have gone.
  std::shared_ptr<const BodyPages> pages_;
  Pipe pipe_;
  std::size_t piped_ = 0;
  std::size_t in_pipe_ = 0;
  bool unsent_limited_ = false;
  std::size_t drained_ = 0;
};

void Server::Impl::enrol(Session* session) {
  sessions.insert(session);
  ++connections;
  if (sweeping) return;
  sweeping = true;
  sweep();
}

void Server::Impl::release(Session* session) {
  sessions.erase(session);
  --connections;
}

// At the cap, the connection nearest its deadline (stalled, or idle the
// longest) makes way: a flood of slow clients cannot lock out a new one.
void Server::Impl::make_room() {
  Session* oldest = nullptr;
  for (Session* session : sessions)
    if (!oldest || session->deadline() < oldest->deadline()) oldest = session;
  if (oldest) oldest->close();
}

// Runs only while connections are open, so an idle server costs no CPU at all.
void Server::Impl::sweep() {
  sweeper.expires_after(sweep_period);
  sweeper.async_wait([this](beast::error_code ec) {
    if (ec) return;
    const auto now = Clock::now();
    // Closing only cancels the pending operations; sessions end later, in their handlers.
    for (Session* session : std::vector<Session*>(sessions.begin(), sessions.end()))
      session->expire(now);
    if (sessions.empty()) {
      sweeping = false;
      return;
    }
    sweep();
  });
}

std::shared_ptr<const BodyPages> Server::Impl::pages_for(const Body& body) {
  if (body != paged_body) {
    paged = BodyPages::make(*body);
    paged_body = paged ? body : nullptr;
  }
  return paged;
}

void Server::Impl::accept() {
  acceptor.async_accept(next, [this](beast::error_code ec) {
    if (ec == asio::error::operation_aborted) return;
    tcp::socket socket = std::exchange(next, tcp::socket(io));
    if (!ec) {
      if (connections.load() >= limits.max_connections) make_room();
      std::make_shared<Session>(std::move(socket), *this)->start();
    }
    accept();
  });
}

namespace {

// A connection is handed to the server once its first request bytes are in,
// not on the bare handshake: one wake-up instead of two for each connection.
// A client that connects and sends nothing is handed over anyway after about a
// second, and the time-outs close it as ever.
void defer_accept(int listener) {
  const int seconds = 1;
  ::setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
}

}  // namespace

Server::Server(Router router, Limits limits)
    : impl_(std::make_unique<Impl>(std::move(router), limits)) {}

Server::~Server() = default;

void Server::listen(const std::string& address, std::uint16_t port) {
  try {
    const tcp::endpoint endpoint(asio::ip::make_address_v4(address), port);
    impl_->acceptor.open(endpoint.protocol());
    // SO_REUSEADDR only lets a restart bind past its own TIME_WAIT sockets; it
    // never lets two listeners share the port (SO_REUSEPORT would).
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    defer_accept(impl_->acceptor.native_handle());
    impl_->acceptor.listen(asio::socket_base::max_listen_connections);
  } catch (const boost::system::system_error& failure) {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    throw std::system_error(failure.code().value(), std::generic_category(),
                            "cannot listen on " + address + ":" + std::to_string(port));
  }
  impl_->accept();
}

std::uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

// splice, unlike send, cannot be told MSG_NOSIGNAL: a client that leaves
// mid-answer would raise SIGPIPE. Blocked on the serving thread, the signal
// stays pending there, harmless, and the write fails with EPIPE instead.
void Server::run() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  impl_->io.run();
}

void Server::stop() { impl_->io.stop(); }

std::size_t Server::open_connections() const { return impl_->connections.load(); }

}  // namespace tarnwick::http
