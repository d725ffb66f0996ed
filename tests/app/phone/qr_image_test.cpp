#include "app/phone/qr_image.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "lib/http/listen_address.h"
#include "support/phone.h"
#include "support/qt_application.h"

namespace tarnwick::qr {
namespace {

// A pairing link as the program makes one, on a LAN address.
const std::string link = "http://" + with_port("192.168.1.20") + "/" + testing::phone_token;

// What zbarimg, a standard QR reader, reads from the image.
std::string decode(const QImage& image) {
  QTemporaryDir dir;
  const QString path = dir.filePath("code.png");
  if (!image.save(path)) return "(not saved)";
  const std::string command = "zbarimg --quiet --raw '" + path.toStdString() + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return "(zbarimg not run)";
  std::string out;
  std::array<char, 256> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool dark(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)) < 128; }

// Length of the dark run that starts at (x, y) and goes right.
int dark_run(const QImage& image, int x, int y) {
  int n = 0;
  while (x + n < image.width() && dark(image, x + n, y)) ++n;
  return n;
}

class QrImage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::qt_application(); }
};

TEST_F(QrImage, MonochromeBlackOnWhiteAndReadable) {
  for (int module : {1, 7, 15}) {
    const QImage image = render(link, module);
    EXPECT_EQ(image.format(), QImage::Format_Mono);
    EXPECT_EQ(image.colorTable(), (QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}));
    EXPECT_EQ(decode(image), link) << module << " px modules";
  }
}

TEST_F(QrImage, ModulesAreSquaresOfTheGivenSizeInsideAFourModuleQuietZone) {
  const int module = 7;
  const QImage image = render(link, module);
  ASSERT_EQ(image.width(), image.height());
  ASSERT_EQ(image.width() % module, 0);
  const int quiet = 4 * module;
  // Quiet zone: every pixel of the first four module rows and columns is white.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < quiet; ++x) {
      ASSERT_FALSE(dark(image, x, y)) << x << "," << y;
      ASSERT_FALSE(dark(image, y, x)) << y << "," << x;
    }
  // The top-left finder pattern: a dark ring 7 modules wide, one module thick,
  // then a light ring, then a dark core 3 modules wide.
  EXPECT_EQ(dark_run(image, quiet, quiet), 7 * module);
  EXPECT_EQ(dark_run(image, quiet, quiet + module - 1), 7 * module);
  EXPECT_EQ(dark_run(image, quiet, quiet + module), module);
  EXPECT_FALSE(dark(image, quiet + module, quiet + module));
  EXPECT_EQ(dark_run(image, quiet + 2 * module - 1, quiet + 2 * module), 0);
  EXPECT_EQ(dark_run(image, quiet + 2 * module, quiet + 2 * module), 3 * module);
}

TEST_F(QrImage, AtAFractionalRatioTheSideIsWholeLogicalPixelsAndTheModulesStayWhole) {
  const QSizeF size{500, 300};
  const struct {
    double ratio;
    int module;
  } cases[] = {{1, 7}, {1.25, 9}, {1.5, 11}, {2, 15}};
  for (const auto& c : cases) {
    // Qt's made-up size for a screen that gives none: 100 logical dpi.
    const QImage image = image_for(link, ScreenMetrics{size, 100, 96, c.ratio}, 2);
    EXPECT_EQ(image.devicePixelRatio(), c.ratio);
    const double logical = image.width() / c.ratio;
    EXPECT_EQ(logical, static_cast<int>(logical)) << c.ratio;
    const int quiet = 4 * c.module;
    EXPECT_EQ(dark_run(image, quiet, quiet + 2 * c.module), c.module) << c.ratio;
    EXPECT_EQ(dark_run(image, quiet + 2 * c.module, quiet + 2 * c.module), 3 * c.module);
    EXPECT_EQ(decode(image), link) << c.ratio;
  }
}

TEST(PixelsForMillimetres, TwoMillimetresFromTheScreensResolution) {
  const QSizeF size{500, 300};
  const struct {
    const char* what;
    ScreenMetrics screen;
    int pixels;
  } cases[] = {
      {"96 dpi", {size, 96, 96, 1}, 7},
      {"192 dpi", {size, 192, 96, 1}, 15},
      {"96 dpi at ratio 2", {size, 96, 96, 2}, 15},
      {"no physical size: logical dpi", {QSizeF{}, 0, 120, 1}, 9},
      {"made-up 1 mm size: logical dpi", {QSizeF{1, 1}, 50000, 192, 1}, 15},
      {"nothing sane: 96 dpi", {QSizeF{}, 0, 0, 1}, 7},
      {"no screen", metrics_of(static_cast<const QScreen*>(nullptr)), 7},
  };
  for (const auto& c : cases) EXPECT_EQ(pixels_for_millimetres(c.screen, 2), c.pixels) << c.what;
  EXPECT_EQ(pixels_for_millimetres(ScreenMetrics{size, 96, 96, 1}, 0.01), 1) << "at least one";
}

}  // namespace
}  // namespace tarnwick::qr
