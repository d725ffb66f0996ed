/*
 * Builds a PNG in memory by appending to strings. encode_rgba writes the signature, then passes
 * the header, the pixel rows and an empty end chunk through put_chunk, which adds length and
 * CRC-32. The rows first go through zlib_stored, which ends its stream with their Adler-32. PNG
 * and zlib both want these numbers big-endian, hence the shared put_be32.
 */
#include "lib/documents/png.h"

#include <algorithm>
#include <cstddef>

namespace tarnwick::png {
namespace {

// The most one stored deflate block holds: its length is a 16-bit field.
constexpr std::size_t stored_block = 65535;

void put_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// The length counts the data alone, but the CRC covers type and data, so the two are joined first.
void put_chunk(std::string& png, std::string_view type, std::string_view data) {
  put_be32(png, static_cast<std::uint32_t>(data.size()));
  std::string typed(type);
  typed.append(data);
  png.append(typed);
  put_be32(png, crc32(typed));
}

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // The mask is all ones when the low bit is set, else zero, so the polynomial applies without a
    // branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::uint32_t adler32(std::string_view bytes) {
  std::uint32_t a = 1, b = 0;
  for (unsigned char byte : bytes) {
    // Reducing at every byte keeps both sums below 65521, so each fits its 16-bit half of the
    // result.
    a = (a + byte) % 65521u;
    b = (b + a) % 65521u;
  }
  return (b << 16) | a;
}

std::string zlib_stored(std::string_view raw) {
  std::string out = "\x78\x01";
  // Even an empty stream needs its final block.
  if (raw.empty()) out.append("\x01\x00\x00\xff\xff", 5);
  for (std::size_t at = 0; at < raw.size(); at += stored_block) {
    const std::size_t n = std::min(stored_block, raw.size() - at);
    // Only the last block carries the final flag: 70,000 bytes give 65,535 with 0, then 4,465 with
    // 1.
    out.push_back(at + n >= raw.size() ? '\1' : '\0');
    out.push_back(static_cast<char>(n & 0xff));
    out.push_back(static_cast<char>(n >> 8));
    // Deflate repeats the length as its complement, low byte first: 4,128 is 20 10, then DF EF.
    out.push_back(static_cast<char>(~n & 0xff));
    out.push_back(static_cast<char>((~n >> 8) & 0xff));
    out.append(raw.substr(at, n));
  }
  put_be32(out, adler32(raw));
  return out;
}

std::string encode_rgba(std::uint32_t width, std::uint32_t height, std::string_view rows) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_be32(header, width);
  put_be32(header, height);
  header.append(
      {'\x08', '\x06', '\0', '\0', '\0'});  // 8 bits, RGBA, deflate, no filter, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", zlib_stored(rows));
  put_chunk(png, "IEND", "");
  return png;
}

}  // namespace tarnwick::png
