#pragma once

#include <string>

namespace tarnwick {

// This computer's LAN address, the one traffic to the local network leaves from;
// "127.0.0.1" when there is no route. Never fails, sends nothing.
std::string get_ip();

}  // namespace tarnwick
