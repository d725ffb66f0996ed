/*
 * Has qrcodegen encode the text, then copies the modules out so its types stay here.
 */
#include "lib/phone/qr_matrix.h"

#include <qrcodegen.hpp>

namespace tarnwick::qr {

Matrix encode(const std::string& text) {
  using qrcodegen::QrCode;
  const QrCode code = QrCode::encodeText(text.c_str(), QrCode::Ecc::MEDIUM);
  Matrix matrix;
  matrix.size = code.getSize();
  matrix.dark.reserve(static_cast<std::size_t>(matrix.size * matrix.size));
  // Rows must be outermost to match at(): with size 21, x 3 and y 2 is element 45.
  for (int y = 0; y < matrix.size; ++y)
    for (int x = 0; x < matrix.size; ++x) matrix.dark.push_back(code.getModule(x, y));
  return matrix;
}

}  // namespace tarnwick::qr
