#include "app/phone/qr_image.h"

#include <QScreen>
#include <QSizeF>
#include <QWidget>
#include <cmath>

#include "app/windows/pixel_grid.h"
#include "lib/phone/qr_matrix.h"

namespace tarnwick::qr {
namespace {

constexpr int dark_index = 0;
constexpr int light_index = 1;
constexpr double millimetres_per_inch = 25.4;
constexpr double fallback_dpi = 96;

// Screens of real monitors lie far inside this range; outside it the reported
// size is a placeholder (some drivers report 0 mm or a made-up 1 mm).
bool plausible_dpi(double dpi) { return std::isfinite(dpi) && dpi >= 30 && dpi <= 2000; }

// Device pixels per inch: the physical resolution when the screen knows its
// size, else the resolution the desktop asks for, else the common 96. A
// Wayland compositor that gives no physical size (a virtual or headless
// output) leaves Qt to make one up at 100 logical pixels per inch; that size
// is taken as it comes, as any other: modules of 2 mm at 100 dpi, 7 device
// pixels at ratio 1, 9 at 1.25, 11 at 1.5 and 15 at 2.
double device_dpi(const ScreenMetrics& screen) {
  const QSizeF size = screen.physical_size;
  if (size.width() > 0 && size.height() > 0) {
    const double dpi = screen.physical_dpi * screen.pixel_ratio;
    if (plausible_dpi(dpi)) return dpi;
  }
  const double logical = screen.logical_dpi * screen.pixel_ratio;
  if (plausible_dpi(logical)) return logical;
  return fallback_dpi;
}

}  // namespace

QImage render(const std::string& text, int module_pixels, int quiet_zone, int side_multiple) {
  const Matrix code = encode(text);
  const int modules = code.size + 2 * quiet_zone;
  const int multiple = side_multiple < 1 ? 1 : side_multiple;
  const int side = (modules * module_pixels + multiple - 1) / multiple * multiple;

  QImage image(side, side, QImage::Format_Mono);
  image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  image.fill(light_index);
  for (int y = 0; y < code.size; ++y) {
    for (int x = 0; x < code.size; ++x) {
      if (!code.at(x, y)) continue;
      const int left = (x + quiet_zone) * module_pixels;
      const int top = (y + quiet_zone) * module_pixels;
      for (int dy = 0; dy < module_pixels; ++dy)
        for (int dx = 0; dx < module_pixels; ++dx) image.setPixel(left + dx, top + dy, dark_index);
    }
  }
  return image;
}

ScreenMetrics metrics_of(const QScreen* screen) {
  if (screen == nullptr) return {};
  return {screen->physicalSize(), screen->physicalDotsPerInch(), screen->logicalDotsPerInch(),
          screen->devicePixelRatio()};
}

ScreenMetrics metrics_of(const QWidget* widget) {
  ScreenMetrics metrics = metrics_of(widget->screen());
  metrics.pixel_ratio = pixel_grid::ratio_of(widget);
  return metrics;
}

int pixels_for_millimetres(const ScreenMetrics& screen, double millimetres) {
  const double pixels = std::floor(millimetres * device_dpi(screen) / millimetres_per_inch);
  return pixels < 1 ? 1 : static_cast<int>(pixels);
}

QImage image_for(const std::string& text, const ScreenMetrics& screen, double module_millimetres) {
  const double ratio = screen.pixel_ratio > 0 ? screen.pixel_ratio : 1;
  // A side of whole logical pixels that are whole device pixels: one step of
  // the grid is this many device pixels.
  const int multiple = static_cast<int>(std::lround(pixel_grid::step(ratio) * ratio));
  QImage image = render(text, pixels_for_millimetres(screen, module_millimetres), 4, multiple);
  image.setDevicePixelRatio(ratio);
  return image;
}

}  // namespace tarnwick::qr
