/*
 * Returns a null image and a width of 1, whatever the arguments.
 */
#include "lib/qr_image.h"

namespace tarnwick::qr {
QImage render(const std::string&, int, int) { return {}; }
int pixels_for_millimetres(const QScreen*, double) { return 1; }
}  // namespace tarnwick::qr
