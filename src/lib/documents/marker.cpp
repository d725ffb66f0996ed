#include "lib/documents/marker.h"

#include <algorithm>
#include <cmath>

#include "lib/documents/png.h"

namespace tarnwick::marker {
namespace {

// Opacity of a band of the bull's-eye that is solid from `inner` to `outer`
// pixels from the centre, fading over one pixel on each side.
double band(double r, double inner, double outer) {
  const double rise = inner <= 0.0 ? 1.0 : std::clamp(r - (inner - 1.0), 0.0, 1.0);
  const double fall = std::clamp(outer + 1.0 - r, 0.0, 1.0);
  return rise * fall;
}

}  // namespace

std::string rows() {
  struct Ring {
    double inner, outer;
    unsigned char red, green, blue;
  };
  // The outer ring's soft edge ends at the image border, 16 px from the centre.
  constexpr Ring rings[] = {{13.5, 15.0, 0, 0, 255}, {7.0, 9.0, 0, 170, 0}, {0.0, 2.5, 255, 0, 0}};
  constexpr double centre = size / 2.0;
  std::string out;
  for (std::uint32_t y = 0; y < size; ++y) {
    out.push_back('\0');
    for (std::uint32_t x = 0; x < size; ++x) {
      const double r = std::hypot(x + 0.5 - centre, y + 0.5 - centre);
      unsigned char pixel[4] = {0, 0, 0, 0};
      for (const Ring& ring : rings) {
        const double alpha = band(r, ring.inner, ring.outer);
        if (alpha <= 0.0) continue;
        pixel[0] = ring.red;
        pixel[1] = ring.green;
        pixel[2] = ring.blue;
        pixel[3] = static_cast<unsigned char>(std::lround(alpha * 255.0));
      }
      out.append(reinterpret_cast<const char*>(pixel), 4);
    }
  }
  return out;
}

std::string png() { return png::encode_rgba(size, size, rows()); }

}  // namespace tarnwick::marker
