#pragma once
// What the tests of the receiver window's workers share: the program's one
// application and error channel, the feed back on its placeholder for each
// test, a channel that records what a worker sends, and the event loop run
// with the error boxes that come up closed, as a user would close them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/windows/intercom.h"
#include "app/windows/window.h"
#include "lib/documents/content.h"
#include "support/process_events_until.h"
#include "support/qt_application.h"

namespace tarnwick::testing {

struct ShownBox {
  std::string title;
  std::string text;
  QWidget* parent;
};

// The error boxes shown at this moment, closed; what they said.
inline std::vector<ShownBox> close_shown_boxes() {
  std::vector<ShownBox> shown;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (!box || !box->isVisible()) continue;
    shown.push_back(
        {box->windowTitle().toStdString(), box->text().toStdString(), box->parentWidget()});
    box->close();
  }
  return shown;
}

class WorkerFixture : public ::testing::Test {
 protected:
  // The application lives until the process ends, as the program's does.
  static void SetUpTestSuite() {
    qt_application();
    install_error_channel();
  }
  void SetUp() override { content::replace(content::placeholder()); }

  // Runs the event loop until `done` holds or `limit` passes; the text of each
  // error box that comes up meanwhile goes to `boxes`.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return process_events_until(
        [&] {
          for (const ShownBox& box : close_shown_boxes()) boxes.push_back(box.text);
          return done();
        },
        limit);
  }

  std::size_t count(const std::string& purpose) const {
    std::size_t n = 0;
    for (const Message& m : sent) n += m.purpose == purpose;
    return n;
  }

  QWidget window;
  std::vector<Message> sent;
  std::vector<std::string> boxes;
  Intercom intercom{&window, [this](const std::string& purpose, const MessageContent& content) {
                      sent.push_back({purpose, content});
                    }};
};

}  // namespace tarnwick::testing
