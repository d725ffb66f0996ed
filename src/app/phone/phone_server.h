#pragma once
// The phone link's window and the start of its endpoint: the pairing window,
// and the thread that serves the endpoint (lib/phone/phone_endpoint) on the
// LAN address, telling the window what to show.

#include <cstdint>
#include <string>

#include "lib/http/http_router.h"

class QWidget;

namespace tarnwick::phone_server {

// Builds and runs the pairing window; returns when it is closed.
void run();

// "http://{ip}:8888/{token}".
std::string make_link(const std::string& ip, const std::string& token);

// The pairing window, not yet shown: the QR code of `link` (object name "qr")
// above the `updated` label, and the channel the endpoint reaches it
// through, with the window's `new_data` as its handler. run keeps both until
// the process ends, as the endpoint may take reports until then; the channel
// goes with the window, so a caller that deletes the window stops its
// endpoint first.
QWidget* build_window(const std::string& link);

// The endpoint's thread body: serves on ip:8888 until the process ends.
void run_in_thread(const std::string& ip, const std::string& token);
// A loopback `ip` (no network) is reported as serve reports a bind failure,
// without binding: the feed holds 127.0.0.1:8888.
void main_phone(const std::string& ip, const std::string& token);

// Listens on ip:port and serves for ever. A bind failure is reported on standard
// error and in an error box over the pairing window, and ends it.
void serve(const std::string& ip, std::uint16_t port, const std::string& token);

// The endpoint's route, whose reports and documents the pairing window shows
// as "Updated" once the window is built.
http::Router make_router(const std::string& token);

}  // namespace tarnwick::phone_server
