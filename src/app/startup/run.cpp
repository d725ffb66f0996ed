#include "app/startup/run.h"

#include <sys/resource.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <cstdlib>
#include <string>

#include "app/feed/local_server.h"
#include "app/phone/phone_server.h"
#include "app/receiver/serial_ports.h"
#include "app/receiver/usb.h"
#include "app/startup/end_signals.h"
#include "app/windows/window.h"

namespace tarnwick {
namespace {

// The chooser's result: "", "usb" or "mobile". Touched on the UI thread only.
std::string mode;
QWidget* chooser = nullptr;

void close_chooser() {
  chooser->close();
  chooser->deleteLater();
  chooser = nullptr;
}

void _usb_clicked() {
  close_chooser();
  mode = "usb";
}

void _mobile_clicked() {
  close_chooser();
  mode = "mobile";
}

void build_chooser() {
  chooser = make_window();
  mode = "";
  add_widget(chooser, new QLabel("How should Tarnwick obtain location data?"));
  auto* usb = new QPushButton("USB GPS receiver (NMEA)");
  QObject::connect(usb, &QPushButton::clicked, _usb_clicked);
  add_widget(chooser, usb);
  auto* mobile = new QPushButton("Phone running Tarnwick Mobile");
  QObject::connect(mobile, &QPushButton::clicked, _mobile_clicked);
  add_widget(chooser, mobile);
  try_icon(chooser);
  chooser->show();
}

// The feed may hold many connections at once (a mapping application, browsers,
// scripts): allow as many descriptors as the system lets this user have.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int run(int argc, char** argv) {
  block_end_signals();  // before the toolkit starts threads of its own
  raise_descriptor_limit();
  // The class name of every window (WM_CLASS) comes from the application name.
  QApplication::setApplicationName("tarnwick");
  QApplication::setDesktopFileName("tarnwick");
  // Lives until the process ends: background threads post to it until then.
  auto* app = new QApplication(argc, argv);
  install_error_channel();
  quit_on_end_signals();
  // The toolkit ends the process through exit(1) when it loses the display
  // (the X server gone at log-out): the receiver's ports are let go there
  // too, and the process ends there, as main ends it, rather than run the
  // static destructors underneath the servers' and workers' threads.
  std::atexit([] {
    serial_ports::close_all(serial_ports::end_wait);
    std::_Exit(EXIT_FAILURE);
  });

  build_chooser();
  app->exec();

  if (mode == "mobile") {
    local_server::run();
    phone_server::run();
  } else if (mode == "usb") {
    local_server::run();
    usb::run_ui();
  }
  return 0;
}

}  // namespace tarnwick
