#include "app/receiver/gpsd_source.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <variant>

#include "app/receiver/fix_delivery.h"
#include "app/receiver/sockets.h"
#include "app/startup/background.h"
#include "app/windows/intercom.h"
#include "app/windows/window.h"
#include "lib/receiver/gpsd_reports.h"
#include "lib/receiver/network_source.h"
#include "lib/track/positions.h"

namespace tarnwick::gpsd_source {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using gpsd_reports::Report;

constexpr const char* addresses[] = {"127.0.0.1", "::1"};
constexpr std::chrono::milliseconds probe_time = 500ms;
constexpr std::chrono::milliseconds read_timeout = 3s;
// gpsd is on this computer: it is tried again often, at a cost of nothing.
constexpr std::chrono::seconds longest_wait = 4s;

std::string name_of(const std::string& address) {
  const std::string host = address.find(':') == std::string::npos ? address : "[" + address + "]";
  return "gpsd://" + host + ":" + std::to_string(port);
}

// The reports gpsd sends until `wanted` comes or `deadline` passes.
std::optional<Report> await(const sockets::Socket& socket, gpsd_reports::Reader& reader,
                            Report::Kind wanted, Clock::time_point deadline) {
  char buffer[4096];
  while (true) {
    while (std::optional<Report> report = reader.next())
      if (report->kind == wanted) return report;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms || sockets::wait_readable(socket.fd(), left) == sockets::Ready::timed_out)
      return std::nullopt;
    const ssize_t count = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    if (count <= 0 && !(count < 0 && errno == EINTR)) return std::nullopt;
    if (count > 0) reader.feed(std::string_view(buffer, static_cast<std::size_t>(count)));
  }
}

// What listens on gpsd's port of one address.
struct Probed {
  bool listening = false;
  std::optional<Found> found;  // gpsd, answering
};

Probed probe_at(const std::string& address) {
  const Clock::time_point deadline = Clock::now() + probe_time;
  std::variant<sockets::Socket, std::string> connection =
      sockets::connect_to(address, port, probe_time);
  auto* socket = std::get_if<sockets::Socket>(&connection);
  if (!socket) return {};
  // gpsd answers a client's first request with its version first: what
  // else answers is not gpsd.
  if (!sockets::send_all(socket->fd(), gpsd_reports::devices_query)) return {true, {}};
  gpsd_reports::Reader reader;
  if (!await(*socket, reader, Report::Kind::version, deadline)) return {true, {}};
  Found found{name_of(address), {}};
  if (std::optional<Report> devices = await(*socket, reader, Report::Kind::devices, deadline))
    found.devices = std::move(devices->devices);
  return {true, std::move(found)};
}

// One worker's side of the window: gpsd and its receivers come and go, the
// window hears of it once each time.
class Window {
 public:
  Window(const std::string& address, picks::Pick pick, Intercom& intercom)
      : name_(name_of(address)), pick_(pick), intercom_(intercom) {
    shown_ = "gpsd on " + name_.substr(std::strlen("gpsd://"));
  }

  bool picked() const { return picks::is_last(pick_); }
  bool wait_for_retry(std::chrono::seconds wait) const {
    return !picks::wait_for_next(pick_, wait);
  }

  // gpsd answered: its receivers decide what the window shows.
  void answered() {
    answered_ = true;
    told_ = false;
  }
  void devices(const std::vector<std::string>& paths) {
    const bool had = !devices_.empty();
    devices_ = std::set<std::string>(paths.begin(), paths.end());
    show(had, {});
  }
  void device(const std::string& path, bool active) {
    const bool had = !devices_.empty();
    if (active) {
      devices_.insert(path);
    } else {
      devices_.erase(path);
    }
    show(had, path);
  }
  void fix(const Position& fix) {
    if (devices_.empty()) return;
    picks::if_last(pick_, [&] { fix_delivery::install_fix(fix, intercom_); });
  }
  // gpsd is gone, or never answered: the list and the box, once each spell.
  void lost(const std::string& error) {
    if (answered_ || !told_) {
      tell(error + "; reading resumes when gpsd is back");
      waiting("Not connected: waiting for " + shown_ + " to come back");
    }
    answered_ = false;
    told_ = true;
    devices_.clear();
  }

 private:
  void show(bool had, const std::string& gone) {
    if (!devices_.empty() && (!had || !connected_)) {
      connected_ = true;
      picks::if_last(pick_, [&] {
        intercom_.put("Connected", name_);
        positions::break_line();  // a new source, or the receiver back: a new line
      });
    } else if (devices_.empty() && had) {
      connected_ = false;
      tell("its receiver " + gone + " is gone; reading resumes when gpsd has one again");
      waiting("Connected to " + shown_ + ", which reads no receiver now; waiting for one");
    } else if (devices_.empty() && !said_empty_) {
      waiting("Connected to " + shown_ + ", which reads no receiver yet; waiting for one");
    }
    said_empty_ = devices_.empty();
  }
  void tell(const std::string& error) {
    connected_ = false;
    picks::if_last(pick_, [&] {
      intercom_.put("Disconnected", name_);
      report_error("Error reading from " + shown_ + ": " + error);
    });
  }
  void waiting(const std::string& text) {
    picks::if_last(pick_, [&] { intercom_.put("Waiting", text); });
  }

  std::string name_;
  std::string shown_;
  picks::Pick pick_;
  Intercom& intercom_;
  std::set<std::string> devices_;
  bool answered_ = false;
  bool told_ = false;
  bool connected_ = false;
  bool said_empty_ = false;
};

// Reads gpsd's reports until the connection ends: the reason it did, or
// nothing after another pick.
std::string read_reports(const sockets::Socket& socket, Window& window) {
  gpsd_reports::Reader reader;
  char buffer[8192];
  while (window.picked()) {
    while (std::optional<Report> report = reader.next()) {
      switch (report->kind) {
        case Report::Kind::version:
          window.answered();
          break;
        case Report::Kind::devices:
          window.devices(report->devices);
          break;
        case Report::Kind::device:
          window.device(report->devices.front(), report->active);
          break;
        case Report::Kind::fix:
          window.fix(*report->fix);
          break;
        case Report::Kind::no_fix:
          break;
      }
    }
    if (sockets::wait_readable(socket.fd(), read_timeout) == sockets::Ready::timed_out) continue;
    const ssize_t count = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    if (count == 0) return "gpsd closed the connection";
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::strerror(errno);
    }
    reader.feed(std::string_view(buffer, static_cast<std::size_t>(count)));
  }
  return {};
}

void worker_main(const std::string& address, Window& window) {
  int failures = 0;
  while (window.picked()) {
    std::variant<sockets::Socket, std::string> connection = sockets::connect_to(address, port, 2s);
    std::string error;
    if (auto* socket = std::get_if<sockets::Socket>(&connection)) {
      failures = 0;
      // The one thing ever sent to gpsd: the request for its reports.
      error = sockets::send_all(socket->fd(), gpsd_reports::watch)
                  ? read_reports(*socket, window)
                  : std::string(std::strerror(errno));
      if (!window.picked()) return;
    } else {
      error = "gpsd " + std::get<std::string>(connection);
    }
    window.lost(error);
    if (!window.wait_for_retry(network_source::retry_wait(++failures, longest_wait))) return;
  }
}

}  // namespace

std::optional<Found> probe() {
  // What listens on the first address but does not answer as gpsd (a gpsd
  // still trying its drivers on a new receiver, or another program) is on
  // the second too: the list is not held up a second time.
  for (const char* address : addresses) {
    Probed probed = probe_at(address);
    if (probed.listening) return std::move(probed.found);
  }
  return std::nullopt;
}

std::string entry(const Found& found) {
  std::string text = found.name + ": gpsd, ";
  if (found.devices.empty()) return text + "no receiver yet";
  text += "sharing ";
  for (std::size_t i = 0; i < found.devices.size(); ++i)
    text += (i == 0 ? "" : i + 1 == found.devices.size() ? " and " : ", ") + found.devices[i];
  return text;
}

std::optional<std::string> address_of(const std::string& name) {
  for (const char* address : addresses)
    if (name == name_of(address)) return address;
  return std::nullopt;
}

void run(const std::string& address, picks::Pick pick, Intercom& intercom) {
  start_background("the reader of gpsd", [address, pick, &intercom] {
    Window window(address, pick, intercom);
    worker_main(address, window);
  });
}

}  // namespace tarnwick::gpsd_source
