// Malformed and hostile requests to the feed and to the phone endpoint: each is
// refused or dropped, both go on serving, their memory stays flat, and the
// served document changes only through the phone's well-formed posts.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/feed/local_server.h"
#include "app/phone/phone_server.h"
#include "lib/documents/content.h"
#include "lib/http/listen_address.h"
#include "lib/phone/phone_endpoint.h"
#include "support/http_client.h"
#include "support/phone.h"
#include "support/raw_socket.h"
#include "support/test_server.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

using testing::document_saying;
using testing::phone_address;
const std::string& token = testing::phone_token;
const std::string token_path = "/" + token;
const std::string phone_host = with_port(phone_address);
constexpr std::size_t hundred_megabytes = 100u * 1024 * 1024;

// --- Raw connections -------------------------------------------------------------

// What came back on one connection, and whether the server ended it.
struct Outcome {
  std::string received;
  bool closed = false;
  std::size_t sent = 0;
};

// A connection to `address`:`port`; a test that cannot even connect stops here.
class Socket : public testing::RawSocket {
 public:
  Socket(const std::string& address, std::uint16_t port) : RawSocket(address, port) {
    if (!connected()) {
      std::perror("connect");
      std::abort();
    }
  }

  // Reads until the server closes (or resets) the connection, or `patience` passes.
  void read_to_end(Outcome& outcome, std::chrono::milliseconds patience) {
    outcome.closed = RawSocket::read_to_end(outcome.received, patience);
  }
};

constexpr std::chrono::milliseconds patience{5000};

// Sends `bytes`, stops sending, and collects the answer until the server closes.
Outcome exchange(const std::string& address, std::uint16_t port, std::string_view bytes) {
  Socket socket(address, port);
  Outcome outcome;
  socket.send_all(bytes, outcome.sent);
  shutdown(socket.fd(), SHUT_WR);
  socket.read_to_end(outcome, patience);
  return outcome;
}

// Sends `header`, then a body of `total` bytes made as it goes (never held
// whole), until the server answers or stops taking it.
Outcome stream(const std::string& address, std::uint16_t port, const std::string& header,
               std::size_t total, bool chunked) {
  Socket socket(address, port);
  Outcome outcome;
  const std::string piece(64 * 1024, 'x');
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
  const std::string chunk = size_line + piece + "\r\n";
  const std::string& unit = chunked ? chunk : piece;
  bool sending = socket.send_all(header, outcome.sent);
  fcntl(socket.fd(), F_SETFL, fcntl(socket.fd(), F_GETFL) | O_NONBLOCK);
  std::size_t body = 0, at = 0;  // body bytes sent; how far into `unit`
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (sending && body < total && Clock::now() < deadline) {
    pollfd waiting{socket.fd(), POLLIN | POLLOUT, 0};
    if (poll(&waiting, 1, 1000) <= 0) continue;
    if (waiting.revents & (POLLIN | POLLERR | POLLHUP)) break;  // an answer, or the end
    const ssize_t n = ::send(socket.fd(), unit.data() + at, unit.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EAGAIN) continue;
    if (n <= 0) break;
    outcome.sent += static_cast<std::size_t>(n);
    at += static_cast<std::size_t>(n);
    if (at == unit.size()) {
      at = 0;
      body += piece.size();
    }
  }
  fcntl(socket.fd(), F_SETFL, fcntl(socket.fd(), F_GETFL) & ~O_NONBLOCK);
  shutdown(socket.fd(), SHUT_WR);
  socket.read_to_end(outcome, patience);
  return outcome;
}

// The status of the answer at the start of `received`; 0 for none.
unsigned status_of(const std::string& received) {
  const bool version = received.rfind("HTTP/1.1 ", 0) == 0 || received.rfind("HTTP/1.0 ", 0) == 0;
  if (!version || received.size() < 13 || received[12] != ' ') return 0;
  unsigned status = 0;
  for (std::size_t i = 9; i < 12; ++i) {
    if (received[i] < '0' || received[i] > '9') return 0;
    status = status * 10 + static_cast<unsigned>(received[i] - '0');
  }
  return status;
}

std::string printable(std::string_view bytes, std::size_t most = 120) {
  std::string out;
  for (unsigned char c : bytes.substr(0, most)) {
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  if (bytes.size() > most) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

// --- The garbage ------------------------------------------------------------------

// One server under test, and the route where it takes a request in full.
struct Target {
  const char* name;
  std::string address;
  std::uint16_t port;
  std::string method;  // what the route takes
  std::string path;
  std::string host;
};

using Random = std::mt19937_64;

std::size_t uniform(Random& random, std::size_t low, std::size_t high) {
  return std::uniform_int_distribution<std::size_t>(low, high)(random);
}

std::string random_bytes(Random& random, const Target&) {
  std::string bytes(uniform(random, 1, 4096), '\0');
  for (char& c : bytes) c = static_cast<char>(uniform(random, 0, 255));
  return bytes;
}

// A request whose line is broken: a table of shapes, and single bytes of a good
// line replaced by ones that never belong there.
std::string bad_request_line(Random& random, const Target& target) {
  const std::string& p = target.path;
  const std::string& m = target.method;
  const std::string shapes[] = {
      m + "\r\n",
      m + " " + p + "\r\n",
      m + " " + p + " HTTP/1.1 extra\r\n",
      m + "  " + p + " HTTP/1.1\r\n",
      m + " " + p + "  HTTP/1.1\r\n",
      " " + m + " " + p + " HTTP/1.1\r\n",
      p + " " + m + " HTTP/1.1\r\n",
      m + " " + p + " HTTP/1\r\n",
      m + " " + p + " HTTP/1.\r\n",
      m + " " + p + " HTTP/x.1\r\n",
      m + " " + p + " http/1.1\r\n",
      m + " " + p + " HTTP/1.1.1\r\n",
      m + " " + p + " HTTP/11.1\r\n",
      m + " " + p + " HTTP\r\n",
      m + "\t" + p + " HTTP/1.1\r\n",
      m + " " + p + "\tHTTP/1.1\r\n",
      m + " " + p + " HTTP/1.1\r",
      m + " " + p + " HTTP/1.1\r\r\n",
      m + " " + p + " HTTP/1.1\n\r\n",
      m + " " + p + "\x7f HTTP/1.1\r\n",
      m + " " + p.substr(0, 5) + "\r\n" + p.substr(5) + " HTTP/1.1\r\n",
      m + " " + p + " HTTP/1.1\x00\r\n",
      "\r\n\r\n\r\n",
  };
  std::string line;
  if (uniform(random, 0, 1) == 0) {
    line = shapes[uniform(random, 0, std::size(shapes) - 1)];
  } else {
    line = m + " " + p + " HTTP/1.1";
    // Control bytes, a space or a byte above ASCII: none may stand in a method
    // or a version, and each makes a path that is no route.
    static const std::string never = [] {
      std::string bytes;
      for (int c = 0; c < 0x20; ++c) bytes.push_back(static_cast<char>(c));
      bytes += " \x7f";
      for (int c = 0x80; c < 0x100; ++c) bytes.push_back(static_cast<char>(c));
      return bytes;
    }();
    for (std::size_t n = uniform(random, 1, 3); n > 0; --n)
      line[uniform(random, 0, line.size() - 1)] = never[uniform(random, 0, never.size() - 1)];
    line += "\r\n";
  }
  const std::string body = document_saying("bad request line");
  return line + "Host: " + target.host + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

std::string unknown_method(Random& random, const Target& target) {
  static const char* const known[] = {"PUT",  "DELETE",   "PATCH", "OPTIONS", "TRACE",  "CONNECT",
                                      "get",  "post",     "Head",  "BREW",    "MKCOL",  "PROPFIND",
                                      "LOCK", "SEARCH",   "PURGE", "LINK",    "UNLINK", "REPORT",
                                      "COPY", "POSTPOST", "GETS",  "HEADS"};
  std::string method;
  if (uniform(random, 0, 1) == 0) {
    method = known[uniform(random, 0, std::size(known) - 1)];
  } else {
    for (std::size_t n = uniform(random, 1, 12); n > 0; --n)
      method.push_back(static_cast<char>('A' + uniform(random, 0, 25)));
    if (method == "GET" || method == "HEAD" || method == "POST") method = "X" + method;
  }
  const std::string body = document_saying("method " + method);
  return method + " " + target.path + " HTTP/1.1\r\nHost: " + target.host +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Past the 8 KiB header limit: one long field, many fields, a long path, or a
// header that never ends.
std::string huge_header(Random& random, const Target& target) {
  const std::size_t size = uniform(random, 8 * 1024 + 1, 128 * 1024);
  const std::string start =
      target.method + " " + target.path + " HTTP/1.1\r\nHost: " + target.host + "\r\n";
  switch (uniform(random, 0, 3)) {
    case 0:
      return start + "X-Long: " + std::string(size, 'a') + "\r\n\r\n";
    case 1: {
      std::string fields;
      for (std::size_t i = 0; fields.size() < size; ++i)
        fields += "X-Field-" + std::to_string(i) + ": value\r\n";
      return start + fields + "\r\n";
    }
    case 2:
      return target.method + " " + target.path + "?" + std::string(size, 'q') +
             " HTTP/1.1\r\nHost: " + target.host + "\r\n\r\n";
    default:
      return start + "X-Unending: " + std::string(size, 'b');
  }
}

// Chunked bodies that each break the framing once; the chunks hold a whole
// document, so one that were taken would show on the feed.
std::string broken_chunked(Random& random, const Target& target) {
  const std::string document = document_saying("chunked " + std::to_string(random() % 1000));
  char size[32];
  std::snprintf(size, sizeof size, "%zx", document.size());
  const std::string good = std::string(size) + "\r\n" + document + "\r\n";
  const std::string bodies[] = {
      "zz\r\n" + document + "\r\n0\r\n\r\n",
      "-1\r\n" + document + "\r\n0\r\n\r\n",
      "ffffffffffffffffffff\r\n" + document + "\r\n0\r\n\r\n",
      std::string(size),
      std::string(size) + "\r\n" + document.substr(0, document.size() / 2),
      "3\r\n" + document + "\r\n0\r\n\r\n",
      std::string(size) + "\r\n" + document + "0\r\n\r\n",
      std::string(size) + "\n" + document + "\n0\n\n",
      good,
      good + "0\r\n",
      good + "0\r\nno colon here\r\n\r\n",
      good + "0\r\n\x01: trailer\r\n\r\n",
      std::string(size) + ";\x01\r\n" + document + "\r\n0\r\n\r\n",
      std::string(size) + " x\r\n" + document + "\r\n0\r\n\r\n",
      "0x" + std::string(size) + "\r\n" + document + "\r\n0\r\n\r\n",
      "\r\n" + good + "0\r\n\r\n",
  };
  const std::string& body = bodies[uniform(random, 0, std::size(bodies) - 1)];
  return target.method + " " + target.path + " HTTP/1.1\r\nHost: " + target.host +
         "\r\nTransfer-Encoding: chunked\r\n\r\n" + body;
}

struct Kind {
  const char* name;
  int count;
  std::function<std::string(Random&, const Target&)> make;
  std::set<unsigned> answers;  // what the server may answer; a close is always fine
};

const Kind kinds[] = {
    {"random bytes", 4000, random_bytes, {400, 404, 405, 413, 431}},
    {"bad request lines", 2000, bad_request_line, {400, 404, 405}},
    {"unknown methods", 2000, unknown_method, {405}},
    {"huge headers", 1000, huge_header, {431}},
    {"broken chunked bodies", 996, broken_chunked, {400, 413}},
};

// Four bodies of 100 MB, streamed: to the route that takes a body, sized and
// chunked, and to requests refused on their header.
std::vector<std::pair<std::string, bool>> hundred_megabyte_requests(const Target& target) {
  const std::string length = "Content-Length: " + std::to_string(hundred_megabytes) + "\r\n";
  const std::string host = "Host: " + target.host + "\r\n";
  return {
      {target.method + " " + target.path + " HTTP/1.1\r\n" + host + length + "\r\n", false},
      {target.method + " " + target.path + " HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked\r\n\r\n",
       true},
      {"POST /elsewhere HTTP/1.1\r\n" + host + length + "\r\n", false},
      {"PUT " + target.path + " HTTP/1.1\r\n" + host + length + "\r\n", false},
  };
}

std::size_t resident_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (statm) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The sanitizers keep freed memory aside on purpose: resident memory says
// nothing about the server there.
constexpr bool plain_allocator =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    false;
#else
    true;
#endif
#else
    true;
#endif

class Garbage : public ::testing::Test {
 protected:
  void SetUp() override {
    content::replace(installed);
    feed_target = {"the feed", feed_address,    feed.port(),
                   "GET",      "/tarnwick.kml", with_port(feed_address)};
    phone_target = {"the phone endpoint", phone_address, phone.port(), "POST",
                    token_path,           phone_host};
  }

  // An ordinary request still gets its ordinary answer, and the document is
  // still the one installed.
  void expect_serving(const std::string& after) {
    auto document = testing::request(feed.port(), "GET", "/tarnwick.kml");
    ASSERT_TRUE(document) << "the feed no longer answers after " << after;
    EXPECT_EQ(document->status, 200u) << after;
    EXPECT_EQ(document->body, installed) << "the document changed after " << after;
    auto notice = testing::request(phone.port(), "GET", token_path, phone_host, {}, phone_address);
    ASSERT_TRUE(notice) << "the phone endpoint no longer answers after " << after;
    EXPECT_EQ(notice->status, 200u) << after;
    EXPECT_EQ(*content::take(), installed) << after;
  }

  // Every request of `kind` refused or dropped; the first few failures shown.
  void send_kind(const Kind& kind, const Target& target, Random& random) {
    int failures = 0;
    for (int i = 0; i < kind.count; ++i) {
      const std::string request = kind.make(random, target);
      const Outcome outcome = exchange(target.address, target.port, request);
      const unsigned status = status_of(outcome.received);
      const bool fine =
          outcome.closed && (outcome.received.empty() || kind.answers.count(status) == 1);
      if (!fine && ++failures <= 5)
        ADD_FAILURE() << target.name << ", " << kind.name << ": "
                      << (outcome.closed ? "" : "not closed; ") << "answered "
                      << printable(outcome.received, 60) << " to " << printable(request);
    }
    EXPECT_EQ(failures, 0) << target.name << ", " << kind.name;
  }

  void send_hundred_megabytes(const Target& target) {
    for (const auto& [header, chunked] : hundred_megabyte_requests(target)) {
      const Outcome outcome =
          stream(target.address, target.port, header, hundred_megabytes, chunked);
      const unsigned status = status_of(outcome.received);
      EXPECT_TRUE(outcome.closed) << target.name << ": " << printable(header);
      EXPECT_TRUE(status == 404 || status == 405 || status == 413)
          << target.name << ": answered " << printable(outcome.received, 60) << " to "
          << printable(header);
      // Refused on the way, long before the end of the body.
      EXPECT_LT(outcome.sent, 32u * 1024 * 1024) << target.name << ": " << printable(header);
    }
  }

  const std::string installed = document_saying("installed before the garbage");
  testing::ServerThread feed{local_server::make_router(), local_server::limits()};
  testing::ServerThread phone{phone_server::make_router(token), phone_endpoint::limits(),
                              phone_address};
  Target feed_target, phone_target;
};

TEST_F(Garbage, EveryMalformedRequestIsRefusedOrDroppedAndBothServersGoOn) {
  Random random(20240517);
  expect_serving("nothing yet");
  const std::size_t before = resident_bytes();
  for (const Target* target : {&feed_target, &phone_target}) {
    for (const Kind& kind : kinds) {
      send_kind(kind, *target, random);
      expect_serving(std::string(target->name) + ", " + kind.name);
    }
    send_hundred_megabytes(*target);
    expect_serving(std::string(target->name) + ", 100 MB bodies");
  }
  const std::size_t after = resident_bytes();
  if (plain_allocator) {
    EXPECT_LT(after, before + 20u * 1024 * 1024)
        << "resident memory grew from " << before / 1024 << " KiB to " << after / 1024 << " KiB";
  }

  // The check above would see a change: a well-formed post makes one.
  const std::string posted = document_saying("posted after the garbage");
  auto reply =
      testing::request(phone.port(), "POST", token_path, phone_host, posted, phone_address);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200u);
  EXPECT_EQ(testing::request(feed.port(), "GET", "/tarnwick.kml")->body, posted);
}

// --- Guessing the token -----------------------------------------------------------

constexpr std::string_view token_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

char other_than(Random& random, char c) {
  char other = c;
  while (other == c) other = token_alphabet[uniform(random, 0, token_alphabet.size() - 1)];
  return other;
}

// A wrong path: random, or sharing a prefix of any length with the token.
std::string guess(Random& random) {
  std::string guessed = token;
  switch (uniform(random, 0, 5)) {
    case 0:  // as long as the token, no relation to it
      for (char& c : guessed) c = token_alphabet[uniform(random, 0, token_alphabet.size() - 1)];
      if (guessed == token) guessed[0] = other_than(random, guessed[0]);
      break;
    case 1: {  // right up to some place, wrong from there on
      const std::size_t keep = uniform(random, 0, token.size() - 1);
      guessed[keep] = other_than(random, guessed[keep]);
      for (std::size_t i = keep + 1; i < guessed.size(); ++i)
        guessed[i] = token_alphabet[uniform(random, 0, token_alphabet.size() - 1)];
      break;
    }
    case 2: {  // one character off
      const std::size_t at = uniform(random, 0, token.size() - 1);
      guessed[at] = other_than(random, guessed[at]);
      break;
    }
    case 3:  // a prefix of the token
      guessed.resize(uniform(random, 0, token.size() - 1));
      break;
    case 4:  // the token and more
      guessed += std::string(uniform(random, 1, 3), other_than(random, '\0'));
      break;
    default: {  // the token with one letter's case turned
      std::size_t at = uniform(random, 0, token.size() - 1);
      while (!std::isalpha(static_cast<unsigned char>(guessed[at]))) at = (at + 1) % token.size();
      guessed[at] = static_cast<char>(guessed[at] ^ 0x20);
      break;
    }
  }
  return "/" + guessed;
}

TEST_F(Garbage, TenThousandWrongPathsAreAll404AndChangeNothing) {
  Random random(7);
  testing::Connection kept(phone.port(), phone_address);
  int wrong = 0;
  const std::string posted = document_saying("a guess");
  for (int i = 0; i < 10'000; ++i) {
    const std::string path = guess(random);
    std::optional<testing::Reply> reply;
    if (i % 10 == 0) {  // a post, refused on its header, closes its connection
      reply = testing::request(phone.port(), "POST", path, phone_host, posted, phone_address);
    } else {
      kept.send("GET " + path + " HTTP/1.1\r\nHost: " + phone_host + "\r\n\r\n");
      reply = kept.read();
    }
    if ((!reply || reply->status != 404) && ++wrong <= 5)
      ADD_FAILURE() << path << ": " << (reply ? std::to_string(reply->status) : "no answer");
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(*content::take(), installed);
}

}  // namespace
}  // namespace tarnwick
