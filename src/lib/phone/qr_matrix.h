#pragma once
// The modules of a QR code, without drawing them.

#include <string>
#include <vector>

namespace tarnwick::qr {

struct Matrix {
  int size = 0;            // modules along each side
  std::vector<bool> dark;  // row by row, size * size
  bool at(int x, int y) const { return dark[static_cast<std::size_t>(y * size + x)]; }
};

// `text` as a QR code with medium error correction, in the smallest version that holds it.
Matrix encode(const std::string& text);

}  // namespace tarnwick::qr
