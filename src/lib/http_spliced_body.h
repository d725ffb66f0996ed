#pragma once
// How an answer's bytes leave for the socket without being copied per request:
// a large body from read-only pages of its own, spliced through a pipe; any
// other answer, or a large one when no pages or pipe can be had, in one
// gathered write of header and body. Plain system calls on a non-blocking
// descriptor: the session decides what to wait for.

#include <cstddef>
#include <memory>
#include <string_view>

#include "lib/http_router.h"

namespace tarnwick::http {

// From this size on a body is spliced from its pages. Below it, copying it
// into the socket with the header, in one call, costs less than more calls.
constexpr std::size_t splice_threshold = 64 * 1024;

// A large body copied once into read-only memory of its own, on huge pages
// where the kernel grants them. Each answer hands the socket references to
// these pages (vmsplice into a pipe, then splice) instead of copying the bytes
// in. Pages still queued in a socket when this is unmapped stay with the
// socket, unchanged: nothing writes them.
class BodyPages {
 public:
  // None when the memory cannot be had; the body is then written as usual.
  static std::shared_ptr<const BodyPages> make(std::string_view bytes);

  BodyPages(char* data, std::size_t mapped) : data_(data), mapped_(mapped) {}
  ~BodyPages();
  BodyPages(const BodyPages&) = delete;
  BodyPages& operator=(const BodyPages&) = delete;

  char* data() const { return data_; }

 private:
  char* data_;
  std::size_t mapped_;
};

// The pages of the last large body sent. The feed serves one document until
// the next replaces it, so one entry is all it takes. One thread only.
class PageCache {
 public:
  std::shared_ptr<const BodyPages> pages_for(const Body& body);

 private:
  Body body_;
  std::shared_ptr<const BodyPages> pages_;
};

// The pipe a connection splices a large body through, made when first needed.
class Pipe {
 public:
  Pipe() = default;
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool open();
  int out() const { return ends_[0]; }
  int in() const { return ends_[1]; }

 private:
  int ends_[2] = {-1, -1};
};

// Where a write on a non-blocking socket left off.
enum class Sent { all, wait, failed };

// One connection's large bodies on their way out, one at a time.
class SplicedBody {
 public:
  // Whether `body` goes out spliced: large enough, with pages and a pipe to
  // be had. If not, it is written as any other answer.
  bool begin(const Body& body, PageCache& cache);
  // Pages go into the pipe a pipe's worth at a time and on into the socket for
  // as long as it takes them. `wait`: call again once the socket has room.
  Sent send(int socket);
  // Unsent bytes the socket may hold while a large body goes out; set once.
  void limit_unsent(int socket);

 private:
  std::shared_ptr<const BodyPages> pages_;
  std::size_t size_ = 0;
  Pipe pipe_;
  std::size_t piped_ = 0;
  std::size_t in_pipe_ = 0;
  bool unsent_limited_ = false;
};

// Header and body in one gathered write, straight from where they lie, never
// blocking; `more` tells the kernel that more follows (the FIN, or the body).
// Adds what went out to `written`, which counts from the header's first byte.
Sent write_gathered(int socket, std::string_view header, std::string_view body, bool more,
                    std::size_t& written);

}  // namespace tarnwick::http
