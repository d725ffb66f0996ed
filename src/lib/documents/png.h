#pragma once
// A minimal PNG encoder for small RGBA images: stored (uncompressed) deflate
// blocks, so that no compression library is needed.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::png {

// `rows` holds `height` rows of `width` RGBA pixels, each row behind PNG's
// filter byte (0, none): height * (1 + 4 * width) bytes.
std::string encode_rgba(std::uint32_t width, std::uint32_t height, std::string_view rows);

// The checksums PNG and zlib use: CRC-32 (ISO 3309) and Adler-32 (RFC 1950).
std::uint32_t crc32(std::string_view bytes);
std::uint32_t adler32(std::string_view bytes);

// A zlib stream of stored deflate blocks, at most 65,535 bytes each.
std::string zlib_stored(std::string_view raw);

}  // namespace tarnwick::png
