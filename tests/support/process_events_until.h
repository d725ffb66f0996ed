#pragma once
// Waiting on the UI thread for what arrives as Qt events: channel messages,
// error boxes, label changes, or a flag another thread sets meanwhile.
//
//   ASSERT_TRUE(process_events_until([&] { return label->text() == "Connected"; }));
//
// The events are processed while waiting, so that what the test waits for can
// arrive; there is no sleep, and a condition that never holds ends the wait at
// the deadline instead of hanging the test.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <chrono>
#include <functional>

namespace tarnwick::testing {

// Processes the calling thread's events until `done()` holds (true) or `limit`
// has passed (false). `done` is checked first, then after each round of events;
// it may act on what came too (close an error box, say). A condition set by
// another thread, without an event, is seen within a few milliseconds.
inline bool process_events_until(const std::function<bool()>& done,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const QDeadlineTimer deadline(limit);
  // Ends each blocking wait below after a few milliseconds at most.
  QTimer tick;
  tick.start(std::chrono::milliseconds(5));
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace tarnwick::testing
