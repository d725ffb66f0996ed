/*
 * Answers each call with the IPv4 loopback address, looking nothing up.
 */
#include "app/get_ip.h"

namespace tarnwick {
std::string get_ip() { return "127.0.0.1"; }
}  // namespace tarnwick
