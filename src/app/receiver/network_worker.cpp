#include "app/receiver/network_worker.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "app/receiver/fix_delivery.h"
#include "app/receiver/sockets.h"
#include "app/startup/background.h"
#include "app/windows/intercom.h"
#include "app/windows/window.h"
#include "lib/receiver/reader.h"
#include "lib/track/positions.h"

namespace tarnwick::network_worker {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using network_source::Source;

constexpr std::chrono::milliseconds read_timeout = 3s;
constexpr std::chrono::milliseconds connect_timeout = 5s;
constexpr std::chrono::seconds longest_wait = 30s;
// A network's bytes come as they were sent: no speed to find, and nothing is
// ever written back.
constexpr receiver::Line network_line{.writable = false, .hunts_speed = false};
// Senders to a UDP port whose broken-off lines are kept apart.
constexpr std::size_t most_senders = 16;

std::string seconds(std::chrono::seconds wait) {
  return std::to_string(wait.count()) + (wait.count() == 1 ? " second" : " seconds");
}

// One worker's side of the window.
class Window {
 public:
  Window(const Source& source, picks::Pick pick, Intercom& intercom)
      : name_(source.transport == network_source::Transport::tcp ? "tcp://" : "udp://"),
        shown_(network_source::shown(source)),
        pick_(pick),
        intercom_(intercom) {
    name_ += source.transport == network_source::Transport::tcp ? shown_
                                                                : ":" + std::to_string(source.port);
  }

  bool picked() const { return picks::is_last(pick_); }
  // Waits `wait`, or less if the user picks another source: false then.
  bool wait_for_retry(std::chrono::seconds wait) const {
    return !picks::wait_for_next(pick_, wait);
  }
  const std::string& shown() const { return shown_; }

  void connected() {
    silent_ = false;
    picks::if_last(pick_, [&] {
      intercom_.put("Connected", name_);
      positions::break_line();  // a new source, or the same one back: a new line
    });
  }
  // Not connected, and trying again: the list is offered meanwhile.
  void waiting(const std::string& text) {
    picks::if_last(pick_, [&] { intercom_.put("Waiting", text); });
  }
  // The first failure of a spell: the list and the error box, as for a port.
  void failed(const std::string& error) {
    if (told_) return;
    told_ = true;
    picks::if_last(pick_, [&] {
      intercom_.put("Disconnected", name_);
      report_error("Error reading from " + shown_ + ": " + error);
    });
  }
  void fixes(const receiver::Step& step) {
    told_ = false;  // bytes came: a later failure is a new spell
    if (silent_) connected();
    for (const Position& fix : step.fixes)
      picks::if_last(pick_, [&] { fix_delivery::install_fix(fix, intercom_); });
  }
  // After each wait that timed out: `text` says so, once, when nothing has come for `silence` since
  // `last`.
  void quiet_since(Clock::time_point last, const std::string& text) {
    if (silent_ || Clock::now() - last < silence) return;
    silent_ = true;
    waiting(text);
  }

 private:
  std::string name_;
  std::string shown_;
  picks::Pick pick_;
  Intercom& intercom_;
  bool told_ = false;
  bool silent_ = false;
};

// Reads the connection until it ends: the reason it did, none after another
// pick. `heard` is set once any bytes have come.
std::string read_connection(const sockets::Socket& socket, Window& window, bool& heard) {
  receiver::Reader reader(network_line);
  Clock::time_point last = Clock::now();
  char buffer[4096];
  while (window.picked()) {
    if (sockets::wait_readable(socket.fd(), read_timeout) == sockets::Ready::timed_out) {
      window.quiet_since(last, "Connected to " + window.shown() + ", which has sent nothing for " +
                                   seconds(silence) + "; still waiting for it");
      continue;
    }
    const ssize_t count = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    if (count == 0) return "the server closed the connection";
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::strerror(errno);
    }
    last = Clock::now();
    heard = true;
    window.fixes(reader.read(std::string_view(buffer, static_cast<std::size_t>(count)), 0, last));
  }
  return {};
}

void tcp_main(const Source& source, Window& window) {
  int failures = 0;
  while (window.picked()) {
    std::variant<sockets::Socket, std::string> connection =
        sockets::connect_to(source.host, source.port, connect_timeout);
    std::string error;
    if (auto* socket = std::get_if<sockets::Socket>(&connection)) {
      window.connected();
      bool heard = false;
      error = read_connection(*socket, window, heard);
      if (error.empty()) return;  // another pick
      // A server that takes the connection and drops it at once is tried
      // less and less often too.
      if (heard) failures = 0;
    } else {
      error = "the server " + std::get<std::string>(connection);
    }
    const std::chrono::seconds wait = network_source::retry_wait(++failures, longest_wait);
    window.failed(error + "; Tarnwick keeps trying to connect");
    window.waiting("Not connected: " + error + "; trying " + window.shown() + " again in " +
                   seconds(wait));
    if (!window.wait_for_retry(wait)) return;
  }
}

// Whatever any device sends to the port, each sender's lines kept apart (a
// sentence may be broken off across its datagrams), the last `most_senders`.
void udp_main(const Source& source, Window& window) {
  std::variant<sockets::Socket, std::string> bound = sockets::listen_udp(source.port);
  if (auto* error = std::get_if<std::string>(&bound)) {
    std::string told = *error;
    if (*error == std::strerror(EADDRINUSE)) told += " (another program listens on it)";
    if (*error == std::strerror(EACCES)) told += " (ports below 1024 are the system's own)";
    window.failed(told);
    return;
  }
  const sockets::Socket& socket = std::get<sockets::Socket>(bound);
  window.connected();
  std::map<std::string, receiver::Reader> senders;
  Clock::time_point last = Clock::now();
  char buffer[65536];
  while (window.picked()) {
    if (sockets::wait_readable(socket.fd(), read_timeout) == sockets::Ready::timed_out) {
      window.quiet_since(last, "Listening on " + window.shown() +
                                   ", to which nothing has come for " + seconds(silence) +
                                   "; any device on the network can send to it");
      continue;
    }
    sockaddr_storage from{};
    socklen_t from_size = sizeof from;
    const ssize_t count = ::recvfrom(socket.fd(), buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&from), &from_size);
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      window.failed(std::strerror(errno));
      return;
    }
    const std::string sender(reinterpret_cast<const char*>(&from), from_size);
    auto found = senders.find(sender);
    if (found == senders.end()) {
      if (senders.size() >= most_senders) senders.clear();
      found = senders.emplace(sender, receiver::Reader(network_line)).first;
    }
    last = Clock::now();
    window.fixes(
        found->second.read(std::string_view(buffer, static_cast<std::size_t>(count)), 0, last));
  }
}

}  // namespace

void run(const Source& source, picks::Pick pick, Intercom& intercom) {
  start_background("the network reader of " + network_source::shown(source),
                   [source, pick, &intercom] {
                     Window window(source, pick, intercom);
                     if (source.transport == network_source::Transport::tcp) {
                       tcp_main(source, window);
                     } else {
                       udp_main(source, window);
                     }
                   });
}

}  // namespace tarnwick::network_worker
