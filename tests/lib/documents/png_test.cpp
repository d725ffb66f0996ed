/*
 * Checks the PNG encoder from the inside out: the checksums against fixed values, then the zlib
 * stream block by block, then a finished image chunk by chunk. Each stage is the yardstick for the
 * next, so when several tests fail the checksums are the ones to look at first.
 */
#include "lib/documents/png.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tarnwick::png {
namespace {

std::uint32_t be32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

TEST(Checksums, MatchTheirStandardCheckValues) {
  EXPECT_EQ(crc32(""), 0u);
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32("IEND"), 0xAE426082u);
  EXPECT_EQ(adler32(""), 1u);
  EXPECT_EQ(adler32("Wikipedia"), 0x11E60398u);
  // The low half can be followed by hand: 1 + 100,000 * 255 is 25,500,001, which leaves 12332, or
  // 302c, modulo 65521.
  EXPECT_EQ(adler32(std::string(100'000, '\xff')), 0x149A302Cu) << "the sums wrap at 65521";
}

TEST(ZlibStored, SplitsIntoBlocksOfAtMost65535BytesTheLastMarkedFinal) {
  const struct {
    std::size_t size;
    std::string blocks;  // each block's header: final flag, length, its complement
  } cases[] = {
      {0, std::string("\x01\x00\x00\xff\xff", 5)},
      {3, std::string("\x01\x03\x00\xfc\xff", 5)},
      {65535, std::string("\x01\xff\xff\x00\x00", 5)},
      {65536, std::string("\x00\xff\xff\x00\x00\x01\x01\x00\xfe\xff", 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string raw(c.size, 'r');
    const std::string stream = zlib_stored(raw);
    // Two header bytes, five for each block's header, the data and four of checksum: 65536 bytes
    // in two blocks make 65552.
    ASSERT_EQ(stream.size(), 2 + c.blocks.size() + c.size + 4);
    EXPECT_EQ(stream.substr(0, 2), "\x78\x01");
    EXPECT_EQ(be32(stream, stream.size() - 4), adler32(raw));
    std::string headers;
    std::size_t left = c.size;
    for (std::size_t at = 2; headers.size() < c.blocks.size();) {
      headers += stream.substr(at, 5);
      // Block lengths are little-endian, unlike the checksum that be32 reads.
      const std::size_t n = static_cast<unsigned char>(stream[at + 1]) |
                            static_cast<std::size_t>(static_cast<unsigned char>(stream[at + 2]))
                                << 8;
      EXPECT_EQ(stream.substr(at + 5, n), std::string(n, 'r'));
      at += 5 + n;
      left -= n;
    }
    EXPECT_EQ(headers, c.blocks);
    EXPECT_EQ(left, 0u) << "the blocks hold every byte";
  }
}

TEST(EncodeRgba, IsSignatureThenHeaderDataAndEndChunksEachWithItsCrc) {
  // The length is given because the literal contains zero bytes and would otherwise end at the
  // first.
  const std::string rows("\0\xff\x00\x00\x80\x00\x00\x00\xff", 9);  // 2 x 1, filter 0
  const std::string png = encode_rgba(2, 1, rows);
  ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  std::size_t at = 8;
  std::string types;
  while (at + 12 <= png.size()) {
    const std::uint32_t length = be32(png, at);
    // The CRC covers the type and the data but not the length. Offsets into this string therefore
    // count the four type bytes: the width is at 4 and the height at 8.
    const std::string typed = png.substr(at + 4, 4 + length);
    EXPECT_EQ(be32(png, at + 8 + length), crc32(typed)) << typed.substr(0, 4);
    types += typed.substr(0, 4) + " ";
    if (typed.starts_with("IHDR")) {
      EXPECT_EQ(be32(typed, 4), 2u);
      EXPECT_EQ(be32(typed, 8), 1u);
      EXPECT_EQ(typed.substr(12), std::string("\x08\x06\x00\x00\x00", 5));
    }
    if (typed.starts_with("IDAT")) {
      EXPECT_EQ(typed.substr(4), zlib_stored(rows));
    }
    at += 12 + length;
  }
  EXPECT_EQ(at, png.size());
  EXPECT_EQ(types, "IHDR IDAT IEND ");
}

}  // namespace
}  // namespace tarnwick::png
