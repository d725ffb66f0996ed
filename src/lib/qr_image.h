#pragma once
// A QR code as a monochrome image, each module a square of whole screen pixels.

#include <QImage>
#include <string>

class QScreen;

namespace tarnwick::qr {

// Dark modules black, light modules and a quiet zone of `quiet_zone` modules white.
QImage render(const std::string& text, int module_pixels, int quiet_zone = 4);

// Whole device pixels that `millimetres` take on the screen, at least 1.
int pixels_for_millimetres(const QScreen* screen, double millimetres);

}  // namespace tarnwick::qr
