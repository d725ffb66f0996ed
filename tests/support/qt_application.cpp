#include "support/qt_application.h"

#include <gtest/gtest.h>

#include <QApplication>

// The system's fontconfig leaks a little of its own while it parses its
// configuration, at the first text laid out (an error box's, say);
// LeakSanitizer is told to leave that library's allocations alone, and only
// those, in every test that has the application.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace tarnwick::testing {
namespace {

QApplication* application = nullptr;

// Ends the application once every test has run, before the exit handlers, as
// the end of a program's main would: Qt frees its font engines and their
// faces with it (Qt 6.11 no longer reaches them once the thread's font cache
// is gone, and LeakSanitizer reports them). No test leaves a background thread
// that still posts to it by then.
class ApplicationEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    delete application;
    application = nullptr;  // a repeated run makes it anew
  }
};

}  // namespace

QApplication& qt_application() {
  static int argc = 1;
  static char name[] = "tarnwick-test";
  static char* argv[] = {name, nullptr};
  if (!application) {
    static const bool ends = (::testing::AddGlobalTestEnvironment(new ApplicationEnd), true);
    (void)ends;
    application = new QApplication(argc, argv);
  }
  return *application;
}

}  // namespace tarnwick::testing
