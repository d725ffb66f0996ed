#include "app/phone_server.h"

#include <QApplication>
#include <QWidget>

#include "app/run.h"

namespace tarnwick::phone_server {

// The pairing window comes with the phone link; until then an empty source window.
void run() {
  QWidget* window = make_window();
  try_icon(window);
  window->show();
  QApplication::exec();
}

void run_in_thread(const std::string&, const std::string&) {}

}  // namespace tarnwick::phone_server
