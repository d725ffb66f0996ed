#pragma once
// The marker image the position document's placemark shows: a bull's-eye on a
// transparent ground, a blue ring at the rim, a green ring, a red centre, with
// transparent gaps between them and edges softened by partial transparency.

#include <cstdint>
#include <string>

namespace tarnwick::marker {

// Its width and height, in pixels.
inline constexpr std::uint32_t size = 32;

// `size` rows of `size` RGBA pixels, each row behind PNG's filter byte (0, none).
std::string rows();

// The image as a PNG file.
std::string png();

}  // namespace tarnwick::marker
