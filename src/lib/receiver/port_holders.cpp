#include "lib/receiver/port_holders.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnwick::port_holders {
namespace {

namespace fs = std::filesystem;

// Services that take receivers' ports: gpsd by its udev rules, ModemManager
// while it probes a new port for a modem, brltty on some USB-serial chips.
constexpr std::array<std::string_view, 3> services = {"gpsd", "ModemManager", "brltty"};

std::optional<dev_t> device_number(const fs::path& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return std::nullopt;
  return info.st_rdev;
}

bool is_pid(const std::string& name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> pids(const fs::path& proc) {
  std::vector<std::string> found;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(proc, error)) {
    std::string name = entry.path().filename();
    if (is_pid(name)) found.push_back(std::move(name));
  }
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return found;
}

// The process's command name; empty for one that has gone.
std::string command(const fs::path& proc, const std::string& pid) {
  std::ifstream in(proc / pid / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Whether the process has the device open: readable for the user's own
// processes only.
bool has_open(const fs::path& proc, const std::string& pid, dev_t device) {
  std::error_code error;
  for (const fs::directory_entry& fd : fs::directory_iterator(proc / pid / "fd", error)) {
    if (device_number(fd.path()) == device) return true;
  }
  return false;
}

// The pid in a lock file: decimal text, as Qt's and UUCP-style lock files
// write it (UUCP pads it with spaces).
std::optional<std::string> lock_owner(const fs::path& lock) {
  std::ifstream in(lock);
  std::string pid;
  if (!(in >> pid) || !is_pid(pid)) return std::nullopt;
  return pid;
}

std::string process(const std::string& name, const std::string& pid) {
  return name + " (process " + pid + ")";
}

}  // namespace

std::string describe(const fs::path& device, const Places& places) {
  const std::optional<dev_t> number = device_number(device);
  if (!number) return {};
  std::vector<std::string> holders;
  const std::vector<std::string> all = pids(places.proc);
  for (const std::string& pid : all)
    if (has_open(places.proc, pid, *number)) holders.push_back(pid);
  const std::optional<std::string> locker =
      lock_owner(places.locks / ("LCK.." + device.filename().string()));
  if (locker && std::find(holders.begin(), holders.end(), *locker) == holders.end())
    holders.push_back(*locker);

  std::string text;
  const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
  for (const std::string& pid : holders) {
    const std::string name = command(places.proc, pid);
    if (!name.empty()) add("held by " + process(name, pid));
  }
  if (!text.empty()) return text;
  for (const std::string& pid : all) {
    const std::string name = command(places.proc, pid);
    if (std::find(services.begin(), services.end(), name) != services.end())
      add(process(name, pid) + " is running");
  }
  return text;
}

}  // namespace tarnwick::port_holders
