/*
 * Makes random text that can stand in a URL. make() sizes a string, has fill_random() overwrite it
 * and passes the bytes through base64url(), which keeps no state and also serves callers with
 * bytes of their own. A getrandom failure other than an interruption leaves as std::system_error,
 * so no partly filled token is returned.
 */
#include "lib/phone/token.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace tarnwick::token {
namespace {

// Fills `out` from the kernel's CSPRNG. getrandom may return fewer bytes than
// asked for large requests or when a signal arrives, so it is called until full.
void fill_random(std::string& out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
}

}  // namespace

std::string base64url(std::string_view data) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The unpadded length, rounded up: 32 bytes give (128 + 2) / 3 = 43 characters.
  out.reserve((data.size() * 4 + 2) / 3);
  std::size_t i = 0;
  // Without the cast, a byte from 0x80 up could sign-extend and overwrite its neighbours' bits in
  // `group`.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
  for (; i + 3 <= data.size(); i += 3) {
    const unsigned group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += alphabet[group >> 18 & 63];
    out += alphabet[group >> 12 & 63];
    out += alphabet[group >> 6 & 63];
    out += alphabet[group & 63];
  }
  const std::size_t rest = data.size() - i;
  // Eight bits fill two characters, the last four bits zero: 0xFF becomes "_w".
  if (rest == 1) {
    const unsigned group = byte(i) << 16;
    out += alphabet[group >> 18 & 63];
    out += alphabet[group >> 12 & 63];
  } else if (rest == 2) {
    const unsigned group = byte(i) << 16 | byte(i + 1) << 8;
    out += alphabet[group >> 18 & 63];
    out += alphabet[group >> 12 & 63];
    out += alphabet[group >> 6 & 63];
  }
  return out;
}

std::string make(std::size_t bytes) {
  std::string raw(bytes, '\0');
  fill_random(raw);
  return base64url(raw);
}

}  // namespace tarnwick::token
