#pragma once
// A QR code as a monochrome image, each module a square of whole screen pixels.

#include <QImage>
#include <QSizeF>
#include <string>

class QScreen;
class QWidget;

namespace tarnwick::qr {

// Dark modules black, light modules and a quiet zone of `quiet_zone` modules
// white. The quiet zone grows on the right and at the bottom by the fewest
// pixels that make the side a multiple of `side_multiple`.
QImage render(const std::string& text, int module_pixels, int quiet_zone = 4,
              int side_multiple = 1);

// What a screen reports about its resolution; device pixels are logical ones
// times `pixel_ratio`, the device-pixel ratio of the window shown there.
struct ScreenMetrics {
  QSizeF physical_size;     // millimetres; empty when the screen does not know
  double physical_dpi = 0;  // logical pixels per inch, from the physical size
  double logical_dpi = 0;   // what the desktop asks for
  double pixel_ratio = 1;
};

ScreenMetrics metrics_of(const QScreen* screen);
// The screen that `widget` is on, at the device-pixel ratio of its window:
// at 125 % or 150 % on Wayland that is the fractional scale, while the
// screen's own ratio is the next whole number.
ScreenMetrics metrics_of(const QWidget* widget);

// Whole device pixels that `millimetres` take on the screen, at least 1: from
// its physical resolution, else its logical one, else 96 dots per inch.
int pixels_for_millimetres(const ScreenMetrics& screen, double millimetres);

// `text` as a QR code for a window at `screen`: each module the whole device
// pixels that `module_millimetres` take, the side a whole number of logical
// pixels that start and end on device pixels, tagged with the window's ratio
// so that it is shown pixel for pixel.
QImage image_for(const std::string& text, const ScreenMetrics& screen, double module_millimetres);

}  // namespace tarnwick::qr
