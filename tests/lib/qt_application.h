#pragma once
// The one Qt application object a test process needs for widgets, images and
// posted events; made on first use, on the calling (main) thread.

#include <QApplication>

namespace tarnwick::testing {

inline QApplication& qt_application() {
  static int argc = 1;
  static char name[] = "tarnwick-test";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

}  // namespace tarnwick::testing
