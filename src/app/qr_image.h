#pragma once
// A QR code as a monochrome image, each module a square of whole screen pixels.

#include <QImage>
#include <QSizeF>
#include <string>

class QScreen;

namespace tarnwick::qr {

// Dark modules black, light modules and a quiet zone of `quiet_zone` modules white.
QImage render(const std::string& text, int module_pixels, int quiet_zone = 4);

// What a screen reports about its resolution; device pixels are logical ones
// times `pixel_ratio`.
struct ScreenMetrics {
  QSizeF physical_size;     // millimetres; empty when the screen does not know
  double physical_dpi = 0;  // logical pixels per inch, from the physical size
  double logical_dpi = 0;   // what the desktop asks for
  double pixel_ratio = 1;
};

ScreenMetrics metrics_of(const QScreen* screen);

// Whole device pixels that `millimetres` take on the screen, at least 1: from
// its physical resolution, else its logical one, else 96 dots per inch.
int pixels_for_millimetres(const ScreenMetrics& screen, double millimetres);
int pixels_for_millimetres(const QScreen* screen, double millimetres);

}  // namespace tarnwick::qr
