#include "app/usb.h"

#include <QApplication>
#include <QWidget>

#include "app/run.h"

namespace tarnwick::usb {

// The receiver window comes with the USB link; until then an empty source window.
void run_ui() {
  QWidget* window = make_window();
  try_icon(window);
  window->show();
  QApplication::exec();
}

void run(const std::string&, Intercom&) {}
void main(const std::string&, Intercom&) {}

}  // namespace tarnwick::usb
