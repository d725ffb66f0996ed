#pragma once
// The dialog in which the user names a network source of NMEA 0183: a TCP
// server and its port, or a UDP port to listen on.

#include <optional>

#include "lib/receiver/network_source.h"

class QWidget;

namespace tarnwick::network_dialog {

// Asks over `window` until the user gives a source that passes the checks,
// or cancels (nothing then). What was given last is offered again.
std::optional<network_source::Source> ask(QWidget* window);

}  // namespace tarnwick::network_dialog
