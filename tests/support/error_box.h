#pragma once
// The error box that report_error raises, read as a user reads it.

#include <QMessageBox>
#include <QWidget>
#include <string>

#include "support/process_events_until.h"

namespace tarnwick::testing {

// "{title}: {text}" of the error box the UI thread raises over `window`,
// which is then closed; "" when none comes within a few seconds.
inline std::string error_box_text(QWidget* window) {
  QMessageBox* box = nullptr;
  process_events_until([&] { return (box = window->findChild<QMessageBox*>()) != nullptr; },
                       std::chrono::seconds(5));
  if (!box) return "";
  const std::string text = box->windowTitle().toStdString() + ": " + box->text().toStdString();
  delete box;
  return text;
}

}  // namespace tarnwick::testing
