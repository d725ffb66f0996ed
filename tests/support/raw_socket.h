#pragma once
// A TCP client on a bare socket, for tests that need what an HTTP client
// hides: its receive buffer, a connect that does not wait, half a request,
// a reset, the bytes queued unread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::testing {

class RawSocket {
 public:
  struct Options {
    int receive_buffer = 0;    // SO_RCVBUF before connecting; 0 keeps the system's
    bool nonblocking = false;  // the connect completes in the background
    bool deferred = false;     // the socket alone, for connect() later
  };

  RawSocket(const std::string& address, std::uint16_t port);
  RawSocket(const std::string& address, std::uint16_t port, Options options);
  ~RawSocket();
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  int fd() const { return fd_; }
  bool connect(const std::string& address, std::uint16_t port);
  // Connected, or (non-blocking) on the way.
  bool connected() const { return connected_; }

  // One send of what the socket takes now; never raises SIGPIPE.
  void send(std::string_view bytes);
  // Sends what the server takes, adding it to `sent`; false once it takes no more.
  bool send_all(std::string_view bytes, std::size_t& sent);

  // Whether a connect made in the background has completed within `timeout`.
  bool wait_connected(std::chrono::milliseconds timeout);
  // Whether `expected` bytes are queued unread within `timeout`.
  bool wait_queued(std::size_t expected, std::chrono::milliseconds timeout);
  // Up to `size` bytes, in reads of at most `chunk`, pausing between them;
  // less when the server closes or nothing comes for 5 seconds.
  std::string read(std::size_t size, std::size_t chunk = 1 << 16,
                   std::chrono::microseconds pause = {});
  // Appends what comes until the server closes or resets the connection
  // (true), or `patience` passes (false).
  bool read_to_end(std::string& received, std::chrono::milliseconds patience);
  // Appends what comes until `received` holds `ending` (true), or the server
  // closes or `patience` passes first (false).
  bool read_until(std::string& received, std::string_view ending,
                  std::chrono::milliseconds patience);
  // Whether the server has closed the connection, at this moment.
  bool closed_by_server() const;

  // Leaves with a reset, as a client that crashes or is killed does.
  void abort();

 private:
  int fd_ = -1;
  bool nonblocking_ = false;
  bool connected_ = false;
};

}  // namespace tarnwick::testing
