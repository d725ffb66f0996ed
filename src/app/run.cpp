#include "app/run.h"

#include <sys/resource.h>
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "app/fix_path.h"
#include "app/intercom.h"
#include "app/local_server.h"
#include "app/phone_server.h"
#include "app/usb.h"

namespace tarnwick {

std::string mode;

namespace {

QWidget* chooser = nullptr;

// Process-wide channel for error boxes that background threads ask for. It
// lives as long as the process: threads may still report while it ends.
Intercom* error_channel = nullptr;

QWidget* open_window() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && !widget->inherits("QMessageBox")) return widget;
  return nullptr;
}

void show_error_box(const std::string& text) {
  auto* box = new QMessageBox(QMessageBox::Critical, "Tarnwick Error", QString::fromStdString(text),
                              QMessageBox::Ok, open_window());
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(box->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
  box->show();
}

void close_chooser() {
  chooser->close();
  chooser->deleteLater();
  chooser = nullptr;
}

void build_chooser() {
  chooser = make_window();
  mode = "";
  add_widget(chooser, new QLabel("How should Tarnwick obtain location data?"));
  auto* usb = new QPushButton("USB GPS receiver (NMEA)");
  QObject::connect(usb, &QPushButton::clicked, [] { _usb_clicked(); });
  add_widget(chooser, usb);
  auto* mobile = new QPushButton("Phone running Tarnwick Mobile");
  QObject::connect(mobile, &QPushButton::clicked, [] { _mobile_clicked(); });
  add_widget(chooser, mobile);
  try_icon(chooser);
  chooser->show();
}

void start_feed() {
  local_server::run([](const std::string& reason) {
    report_error(
        "The feed could not start on 127.0.0.1:8888, so the mapping application "
        "gets no position: " +
        reason);
  });
}

}  // namespace

void _usb_clicked() {
  close_chooser();
  mode = "usb";
}

void _mobile_clicked() {
  close_chooser();
  mode = "mobile";
}

QWidget* make_window() {
  auto* window = new QWidget;
  window->setWindowTitle("Tarnwick");
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Minimum and maximum size follow the contents: not resizable by the user,
  // and it shrinks or grows as widgets are hidden or shown.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  return window;
}

void add_widget(QWidget* window, QWidget* widget) {
  static_cast<QVBoxLayout*>(window->layout())->addWidget(widget, 0, Qt::AlignHCenter);
}

void try_icon(QWidget* window) {
  const QIcon icon(QString::fromStdString(fix_path("icon.ico")));
  // A missing or unreadable file gives an icon without sizes: carry on without.
  if (!icon.availableSizes().isEmpty()) window->setWindowIcon(icon);
}

void install_error_channel() {
  if (!error_channel)
    error_channel = new Intercom(qApp, [](const std::string&, const MessageContent& content) {
      show_error_box(text_of(content));
    });
}

void report_error(std::string text) { error_channel->put("Error", std::move(text)); }

namespace {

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
  raise_descriptor_limit();
  // The class name of every window (WM_CLASS) comes from the application name.
  QApplication::setApplicationName("tarnwick");
  QApplication::setDesktopFileName("tarnwick");
  // Lives until the process ends: background threads post to it until then.
  auto* app = new QApplication(argc, argv);
  install_error_channel();

  build_chooser();
  app->exec();

  if (mode == "mobile") {
    start_feed();
    phone_server::run();
  } else if (mode == "usb") {
    start_feed();
    usb::run_ui();
  }
  return 0;
}

}  // namespace tarnwick
