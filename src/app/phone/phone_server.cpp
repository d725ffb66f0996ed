#include "app/phone/phone_server.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QWidget>
#include <iostream>
#include <memory>

#include "app/phone/get_ip.h"
#include "app/phone/qr_image.h"
#include "app/startup/background.h"
#include "app/track/record_control.h"
#include "app/windows/intercom.h"
#include "app/windows/window.h"
#include "lib/http/listen_address.h"
#include "lib/phone/phone_endpoint.h"
#include "lib/phone/token.h"

namespace tarnwick::phone_server {

namespace {

// The pairing window's channel, module-wide so that the endpoint's handler
// reaches it. Made by build_window, before the endpoint starts.
std::unique_ptr<Intercom> intercom;

constexpr double module_millimetres = 2.0;

// The QR code of `link` as the label's image, each module 2 mm on the label's
// screen, drawn in device pixels of the window's own ratio: shown unscaled,
// one image pixel lands on one screen pixel.
void show_code(QLabel* label, const std::string& link) {
  const QImage image = qr::image_for(link, qr::metrics_of(label), module_millimetres);
  const QPixmap shown = label->pixmap();
  if (shown.size() == image.size() && shown.devicePixelRatio() == image.devicePixelRatio()) return;
  label->setPixmap(QPixmap::fromImage(image));
}

bool loopback(const std::string& ip) { return ip.rfind("127.", 0) == 0; }

}  // namespace

std::string make_link(const std::string& ip, const std::string& token) {
  return "http://" + with_port(ip) + "/" + token;
}

QWidget* build_window(const std::string& link) {
  QWidget* window = make_window();
  auto* qr_label = new QLabel("QR code here...");
  qr_label->setObjectName("qr");
  // Read out by screen readers; never the link itself, which holds the token.
  qr_label->setAccessibleName("QR code to pair a phone: scan it with Tarnwick Mobile");
  add_widget(window, qr_label);
  auto* updated = new QLabel("Waiting for location");
  updated->setObjectName("updated");
  // The phone's words are shown as they are: markup in them is not rendered.
  updated->setTextFormat(Qt::PlainText);
  add_widget(window, updated);
  record_control::add_to(window);
  show_code(qr_label, link);
  on_ratio_change(window, [qr_label, link] { show_code(qr_label, link); });
  try_icon(window);

  auto new_data = [updated](const std::string& purpose, const MessageContent& content) {
    if (purpose != "Updated") return;
    updated->setText("Last updated: " + QString::fromStdString(text_of(content)));
  };
  intercom = std::make_unique<Intercom>(window, new_data);
  QObject::connect(window, &QObject::destroyed, [] { intercom.reset(); });
  return window;
}

void run() {
  const std::string ip = get_ip();
  const std::string token = token::make();
  QWidget* window = build_window(make_link(ip, token));
  // After build_window: the endpoint's handler uses `intercom`.
  start_background("the phone endpoint", [ip, token] { run_in_thread(ip, token); });
  window->show();
  QApplication::exec();
}

http::Router make_router(const std::string& token) {
  // On the endpoint's thread: the channel's put is thread-safe.
  return phone_endpoint::make_router(token, [](std::string shown) {
    if (intercom) intercom->put("Updated", std::move(shown));
  });
}

void serve(const std::string& ip, std::uint16_t port, const std::string& token) {
  // The address and the reason only: the link holds the token.
  listen_and_serve(make_router(token), phone_endpoint::limits(), ip, port, "the phone endpoint",
                   [&](const std::string& reason) {
                     return "The phone cannot connect: Tarnwick could not listen on " + ip + ":" +
                            std::to_string(port) + " (" + reason + ").";
                   });
}

void main_phone(const std::string& ip, const std::string& token) {
  // Without a network the link holds 127.0.0.1, which no phone reaches and
  // where the feed listens on the same port: binding there could take the
  // feed's place if this thread came first.
  if (loopback(ip)) {
    std::cerr << "tarnwick: the phone endpoint cannot start: " << ip
              << " is a loopback address; this computer has no route to a network\n";
    report_error("The phone cannot connect: this computer has no network address, only " + ip +
                 ", which a phone cannot reach. Connect to the phone's network and start "
                 "Tarnwick again.");
    return;
  }
  serve(ip, http_port, token);
}

void run_in_thread(const std::string& ip, const std::string& token) { main_phone(ip, token); }

}  // namespace tarnwick::phone_server
