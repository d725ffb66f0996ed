#include "support/qt_application.h"

#include <QApplication>

// The system's fontconfig leaks a little of its own while it parses its
// configuration, at the first text laid out (an error box's, say);
// LeakSanitizer is told to leave that library's allocations alone, and only
// those, in every test that has the application.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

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
