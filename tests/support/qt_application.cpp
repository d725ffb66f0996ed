#include "support/qt_application.h"

#include <QApplication>

namespace tarnwick::testing {

QApplication& qt_application() {
  static int argc = 1;
  static char name[] = "tarnwick-test";
  static char* argv[] = {name, nullptr};
  // Reachable from here until the end, so never a leak.
  static QApplication* const app = new QApplication(argc, argv);
  return *app;
}

}  // namespace tarnwick::testing
