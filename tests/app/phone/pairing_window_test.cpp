#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <memory>
#include <string>

#include "app/phone/phone_server.h"
#include "support/phone.h"
#include "support/process_events_until.h"
#include "support/qt_application.h"

namespace tarnwick::phone_server {
namespace {

// Two screens side by side (tests/data/screens/two_ratios.json), "single" and
// "one-and-a-half", at ratios 1 and 1.5 (Qt's scale for their desktop
// resolution) and
// of the same resolution in device pixels, 100 per inch: a module of 2 mm is
// 7 device pixels on both, as on two monitors whose ratio the user sets, so
// the code's image has the same pixels on both, and only the ratio it is
// tagged with tells them apart.
class PairingWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("QT_QPA_PLATFORM",
            QByteArray("offscreen:configfile=") + TARNWICK_TEST_DATA "/screens/two_ratios.json");
    testing::qt_application();
  }

  void SetUp() override {
    if (QGuiApplication::screens().size() != 2) GTEST_SKIP() << "no two offscreen screens";
    window.reset(build_window(make_link(testing::phone_address, testing::phone_token)));
    code = window->findChild<QLabel*>("qr");
    ASSERT_NE(code, nullptr);
  }

  // The screen's ratio, once the code is drawn for it: its image's, and the
  // label's size in logical pixels, which the image fills pixel for pixel.
  void expect_drawn_for(double ratio) {
    EXPECT_TRUE(testing::process_events_until([&] { return shown_ratio() == ratio; }))
        << "the code is drawn for " << shown_ratio() << ", not " << ratio;
    const QPixmap image = code->pixmap();
    EXPECT_EQ(code->size() * ratio, image.size());
  }

  double shown_ratio() const { return code->pixmap().devicePixelRatio(); }

  std::unique_ptr<QWidget> window;
  QLabel* code = nullptr;
};

QScreen* screen_named(const QString& name) {
  for (QScreen* screen : QGuiApplication::screens())
    if (screen->name() == name) return screen;
  return nullptr;
}

TEST_F(PairingWindow, TheCodeIsDrawnAgainOnAScreenOfAnotherRatioWithTheSamePixels) {
  QScreen* single = screen_named("single");
  QScreen* fractional = screen_named("one-and-a-half");
  ASSERT_TRUE(single && fractional);
  window->show();
  window->windowHandle()->setScreen(single);
  expect_drawn_for(1);
  const QSize pixels = code->pixmap().size();

  window->windowHandle()->setScreen(fractional);
  expect_drawn_for(1.5);
  EXPECT_EQ(code->pixmap().size(), pixels) << "2 mm are as many device pixels on both";

  window->windowHandle()->setScreen(single);
  expect_drawn_for(1);
}

// A window built for one screen's ratio whose native window Qt puts on
// another before it is shown: the code is drawn for where it shows.
TEST_F(PairingWindow, TheCodeIsDrawnForTheScreenTheWindowIsShownOn) {
  QScreen* other = screen_named(shown_ratio() == 1 ? "one-and-a-half" : "single");
  ASSERT_NE(other, nullptr);
  const double ratio = other->devicePixelRatio();
  window->winId();
  window->windowHandle()->setScreen(other);
  window->show();
  expect_drawn_for(ratio);
}

}  // namespace
}  // namespace tarnwick::phone_server
