#pragma once
// The one Qt application object of a test process, for widgets, images and
// posted events. Made on first use, on the calling (main) thread, and ended
// once every test has run, before the exit handlers: windows, the error
// channel and background threads may use it until the last test ends. A
// static one would be destroyed among the exit handlers, after Qt's own
// globals that it still needs.

class QApplication;

namespace tarnwick::testing {

QApplication& qt_application();

}  // namespace tarnwick::testing
