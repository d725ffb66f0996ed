#include "lib/http/http_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/http/http_session.h"

namespace tarnwick::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// How often deadlines are looked at: time-outs are kept to within this.
constexpr auto sweep_period = std::chrono::milliseconds(250);
// A connection that sends nothing is handed over anyway after this long.
constexpr int defer_accept_seconds = 1;

// A connection is handed to the server once its first request bytes are in,
// not on the bare handshake: one wake-up instead of two for each connection.
// A client that connects and sends nothing is handed over anyway, and the
// time-outs close it as ever.
void defer_accept(int listener) {
  ::setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_accept_seconds,
               sizeof defer_accept_seconds);
}

// The process or the system has run out of descriptors or memory for a new
// socket: accepting again at once would only fail again, as fast as it can.
bool out_of_resources(const boost::system::error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
         ec == errc::no_buffer_space || ec == errc::not_enough_memory;
}

// How long accepting rests when out of descriptors, unless a connection closes first.
constexpr auto accept_rest = std::chrono::milliseconds(100);

// A request costs this thread some tens of microseconds. Asking the scheduler
// for slices that short gives the thread an early deadline whenever it wakes,
// so that an answer does not wait behind a longer task sharing its core (the
// UI thread laying out a new label, say). The thread still gets its fair share
// and no more, at its own nice value. Kernels without slice requests ignore
// the field, and a refusal changes nothing but the wait.
void ask_for_short_slices() {
  struct {  // the kernel's struct sched_attr, which the C library does not declare
    std::uint32_t size, sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime, sched_deadline, sched_period;
  } attr{};
  attr.size = sizeof attr;
  attr.sched_policy = SCHED_OTHER;
  attr.sched_nice = ::getpriority(PRIO_PROCESS, 0);  // this thread's
  attr.sched_runtime = 100'000;                      // nanoseconds
  ::syscall(SYS_sched_setattr, 0, &attr, 0);
}

}  // namespace

// The listener: accepts connections, holds the cap and sweeps the deadlines.
struct Server::Impl final : SessionHost {
  Impl(Router r, Limits l) : router(std::move(r)), limits(l) {}
  ~Impl();

  void accept();
  void pause_accepting();
  void enrol(Session& session) override;
  void release(Session& session) override;
  void make_room();
  void sweep();

  Router router;
  Limits limits;
  // Every open connection, for the sweep that closes those past their deadline.
  std::unordered_set<Session*> sessions;
  std::atomic<std::size_t> connections{0};
  bool sweeping = false;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  tcp::socket next{io};  // the connection being accepted
  asio::steady_timer sweeper{io};
  // Out of descriptors, accepting rests on this instead of failing again at once.
  asio::steady_timer accept_pause{io};
  bool accept_paused = false;
};

// Every session is closed while the whole server is still there. Left open,
// those still pending would be released as the io_context destroys their
// handlers, and release() would reach the timers, which go before it.
Server::Impl::~Impl() {
  for (Session* session : std::vector<Session*>(sessions.begin(), sessions.end())) session->close();
}

void Server::Impl::enrol(Session& session) {
  sessions.insert(&session);
  ++connections;
  if (sweeping) return;
  sweeping = true;
  sweep();
}

void Server::Impl::release(Session& session) {
  sessions.erase(&session);
  --connections;
  if (accept_paused) accept_pause.cancel();  // a descriptor is free again
}

// At the cap, a connection that only throws away a refused body makes way
// first, then the one nearest its deadline (stalled, or idle the longest): a
// flood of slow or refused clients cannot lock out a new one.
void Server::Impl::make_room() {
  const auto sooner = [](const Session* a, const Session* b) {
    if (a->discarding() != b->discarding()) return a->discarding();
    return a->deadline() < b->deadline();
  };
  Session* first = nullptr;
  for (Session* session : sessions)
    if (!first || sooner(session, first)) first = session;
  if (first) first->close();
}

// Runs only while connections are open, so an idle server costs no CPU at all.
void Server::Impl::sweep() {
  sweeper.expires_after(sweep_period);
  sweeper.async_wait([this](boost::system::error_code ec) {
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

void Server::Impl::accept() {
  acceptor.async_accept(next, [this](boost::system::error_code ec) {
    if (ec == asio::error::operation_aborted) return;
    if (out_of_resources(ec)) return pause_accepting();
    tcp::socket socket = std::exchange(next, tcp::socket(io));
    if (!ec) {
      if (connections.load() >= limits.max_connections) make_room();
      const SessionContext context{router, limits, *this};
      std::make_shared<Session>(std::move(socket), context)->start();
    }
    accept();
  });
}

// The waiting clients stay queued in the kernel, and the open connections go
// on being served; a connection that closes ends the rest at once.
void Server::Impl::pause_accepting() {
  accept_paused = true;
  accept_pause.expires_after(accept_rest);
  accept_pause.async_wait([this](boost::system::error_code) {
    accept_paused = false;
    if (acceptor.is_open()) accept();
  });
}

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
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    throw std::system_error(failure.code().value(), std::generic_category(),
                            "cannot listen on " + address + ":" + std::to_string(port));
  }
  impl_->accept();
}

std::uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

void Server::run() {
  ask_for_short_slices();
  impl_->io.run();
}

void Server::stop() { impl_->io.stop(); }

std::size_t Server::open_connections() const { return impl_->connections.load(); }

}  // namespace tarnwick::http
