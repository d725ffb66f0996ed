#pragma once
// The phone link: the pairing window and the endpoint the phone posts to.

#include <string>

namespace tarnwick::phone_server {

// Builds and runs the pairing window; returns when it is closed.
void run();

// The endpoint's thread body: serves on ip:8888 until the process ends.
void run_in_thread(const std::string& ip, const std::string& token);

}  // namespace tarnwick::phone_server
