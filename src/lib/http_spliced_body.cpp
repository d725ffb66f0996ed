#include "lib/http_spliced_body.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tarnwick::http {
namespace {

// Whole huge pages, aligned: physically contiguous memory that the client side
// copies from faster than scattered small pages.
constexpr std::size_t huge_page = 2u << 20;

// Unsent bytes a socket may hold while a large body goes out. Bytes queued
// beyond what the client's window takes are sent later by whoever processes
// its ACKs, on loopback the client's own CPU; kept few, the serving thread
// sends them itself as room opens.
constexpr int unsent_limit = 32 * 1024;

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

std::shared_ptr<const BodyPages> BodyPages::make(std::string_view bytes) {
  const std::size_t size = (bytes.size() + huge_page - 1) / huge_page * huge_page;
  void* mapped =
      ::mmap(nullptr, size + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  char* const start = static_cast<char*>(mapped);
  const auto at = reinterpret_cast<std::uintptr_t>(start);
  char* const aligned = start + ((huge_page - at % huge_page) % huge_page);
  if (aligned != start) ::munmap(start, static_cast<std::size_t>(aligned - start));
  ::munmap(aligned + size, static_cast<std::size_t>(start + size + huge_page - (aligned + size)));
  ::madvise(aligned, size, MADV_HUGEPAGE);  // a hint; small pages work as well
  std::memcpy(aligned, bytes.data(), bytes.size());
  ::mprotect(aligned, size, PROT_READ);
  return std::make_shared<const BodyPages>(aligned, size);
}

BodyPages::~BodyPages() { ::munmap(data_, mapped_); }

std::shared_ptr<const BodyPages> PageCache::pages_for(const Body& body) {
  if (body != body_) {
    pages_ = BodyPages::make(*body);
    body_ = pages_ ? body : nullptr;
  }
  return pages_;
}

Pipe::~Pipe() {
  if (ends_[0] >= 0) ::close(ends_[0]), ::close(ends_[1]);
}

bool Pipe::open() { return ends_[0] >= 0 || ::pipe2(ends_, O_NONBLOCK | O_CLOEXEC) == 0; }

bool SplicedBody::begin(const Body& body, PageCache& cache) {
  if (!body || body->size() < splice_threshold || !pipe_.open()) return false;
  pages_ = cache.pages_for(body);
  if (!pages_) return false;
  size_ = body->size();
  piped_ = 0;
  in_pipe_ = 0;
  return true;
}

void SplicedBody::limit_unsent(int socket) {
  if (unsent_limited_) return;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent_limit, sizeof unsent_limit);
  unsent_limited_ = true;
}

// splice, unlike send, cannot be told MSG_NOSIGNAL: the serving thread blocks
// SIGPIPE (see Server::run), so a client gone mid-answer fails it with EPIPE.
Sent SplicedBody::send(int socket) {
  while (in_pipe_ > 0 || piped_ < size_) {
    if (in_pipe_ == 0) {
      iovec rest{pages_->data() + piped_, size_ - piped_};
      const ssize_t n = ::vmsplice(pipe_.in(), &rest, 1, SPLICE_F_NONBLOCK);
      if (n <= 0) return Sent::failed;
      piped_ += static_cast<std::size_t>(n);
      in_pipe_ = static_cast<std::size_t>(n);
    }
    const unsigned more = piped_ < size_ ? SPLICE_F_MORE : 0;
    const ssize_t n =
        ::splice(pipe_.out(), nullptr, socket, nullptr, in_pipe_, SPLICE_F_NONBLOCK | more);
    if (n > 0) {
      in_pipe_ -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && would_block(errno)) return Sent::wait;
    return Sent::failed;  // the client is gone
  }
  pages_.reset();
  return Sent::all;
}

Sent write_gathered(int socket, std::string_view header, std::string_view body, bool more,
                    std::size_t& written) {
  const std::size_t total = header.size() + body.size();
  while (written < total) {
    iovec parts[2];
    int count = 0;
    if (written < header.size()) {
      parts[count++] = {const_cast<char*>(header.data() + written), header.size() - written};
      if (!body.empty()) parts[count++] = {const_cast<char*>(body.data()), body.size()};
    } else {
      const std::size_t at = written - header.size();
      parts[count++] = {const_cast<char*>(body.data() + at), body.size() - at};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t n =
        ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && would_block(errno)) return Sent::wait;
    return Sent::failed;
  }
  return Sent::all;
}

}  // namespace tarnwick::http
