#include "app/phone/phone_server.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QWidget>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>

#include "app/phone/get_ip.h"
#include "app/phone/qr_image.h"
#include "app/startup/background.h"
#include "app/track/record_control.h"
#include "app/windows/intercom.h"
#include "app/windows/window.h"
#include "lib/documents/content.h"
#include "lib/documents/kml_text.h"
#include "lib/http/listen_address.h"
#include "lib/phone/report.h"
#include "lib/phone/token.h"
#include "lib/track/positions.h"

namespace tarnwick::phone_server {

const char* const notice =
    "<!DOCTYPE html><html><head><title>Tarnwick</title></head><body><h1>Tarnwick</h1>"
    "<p>The Tarnwick desktop app is working, but you need to scan the QR code from the "
    "Tarnwick mobile app, not open it in your browser.</p></body></html>";

namespace {

// The pairing window's channel, module-wide so that the endpoint's POST reaches
// it. Made by build_window, before the endpoint starts.
std::unique_ptr<Intercom> intercom;

constexpr double module_millimetres = 2.0;

http::Response text(std::string_view content_type, const http::Body& body) {
  http::Response response;
  response.content_type = content_type;
  response.body = body;
  return response;
}

// The QR code of `link` as the label's image, each module 2 mm on the label's
// screen, drawn in device pixels of the window's own ratio: shown unscaled,
// one image pixel lands on one screen pixel.
void show_code(QLabel* label, const std::string& link) {
  const QImage image = qr::image_for(link, qr::metrics_of(label), module_millimetres);
  const QPixmap shown = label->pixmap();
  if (shown.size() == image.size() && shown.devicePixelRatio() == image.devicePixelRatio()) return;
  label->setPixmap(QPixmap::fromImage(image));
}

// A tracking app's report, taken and answered as that app needs; nothing when
// the request is no report.
std::optional<http::Response> take_report(const http::Request& request) {
  report::Reading reading = report::read(request, std::chrono::system_clock::now());
  switch (reading.kind) {
    case report::Reading::Kind::not_report:
      return std::nullopt;
    case report::Reading::Kind::wrong: {
      http::Response refused =
          text("text/plain; charset=utf-8", http::make_body(reading.wrong + "\n"));
      refused.status = 400;
      return refused;
    }
    case report::Reading::Kind::position:
      positions::install(reading.position);
      if (intercom) intercom->put("Updated", content::fix_description(reading.position));
      break;
    case report::Reading::Kind::no_position:
      break;
  }
  static const http::Body owntracks =
      http::make_body(std::string(report::answer_body(report::Answer::owntracks)));
  static const http::Body ok =
      http::make_body(std::string(report::answer_body(report::Answer::ok)));
  return text(report::answer_type, reading.answer == report::Answer::owntracks ? owntracks : ok);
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
  // After build_window: the endpoint's POST uses `intercom`.
  start_background("the phone endpoint", [ip, token] { run_in_thread(ip, token); });
  window->show();
  QApplication::exec();
}

http::Response PostHandler::get(const http::Request& request) const {
  if (auto answer = take_report(request)) return std::move(*answer);
  static const http::Body body = http::make_body(notice);
  return text("text/html; charset=utf-8", body);
}

http::Response PostHandler::post(const http::Request& request) const {
  if (auto answer = take_report(request)) return std::move(*answer);
  // The companion app's document, or anything else that is no report. The body is served first,
  // whatever it holds, and stays served when it is no document to show.
  positions::install_document(std::string(request.body));
  kml_text::Verdict verdict = kml_text::accept_phone_document(request.body);
  if (!verdict.description) {
    // The reason only: the path holds the token.
    std::cerr << "tarnwick: the phone's POST failed: " << verdict.refusal << "\n";
    return http::status_answer(500);
  }
  if (intercom) intercom->put("Updated", std::move(*verdict.description));
  static const http::Body body = http::make_body("Tarnwick");
  return text("text/plain; charset=utf-8", body);
}

http::Router make_router(const std::string& token) {
  auto handler = std::make_shared<const PostHandler>();
  http::Router router;
  const std::string path = "/" + token;
  router.add(http::Method::get, path,
             [handler](const http::Request& request) { return handler->get(request); });
  router.add(http::Method::post, path,
             [handler](const http::Request& request) { return handler->post(request); });
  return router;
}

http::Limits limits() {
  http::Limits limits;
  limits.max_body_bytes = 16 * 1024 * 1024;
  // Anyone on the LAN can connect: a small cap would let a few stalled
  // connections lock the phone out. Requests for any other path are refused on
  // their header, so only the phone's own posts ever buffer a large body.
  limits.max_connections = 256;
  return limits;
}

void serve(const std::string& ip, std::uint16_t port, const std::string& token) {
  // The address and the reason only: the link holds the token.
  listen_and_serve(make_router(token), limits(), ip, port, "the phone endpoint",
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
