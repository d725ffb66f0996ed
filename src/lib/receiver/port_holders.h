#pragma once
// What holds a serial port that will not open because it is busy, as far as
// the system lets an ordinary user see: processes of the user's own that have
// it open, the process named in the port's lock file, or else a running
// service of those that take GPS receivers' ports for themselves.

#include <filesystem>
#include <string>

namespace tarnwick::port_holders {

struct Places {
  std::filesystem::path proc = "/proc";
  std::filesystem::path locks = "/var/lock";
};

// "held by gpsmon (process 4321)", "gpsd (process 812) is running", several
// joined by "; "; empty when nothing shows.
std::string describe(const std::filesystem::path& device, const Places& places = {});

}  // namespace tarnwick::port_holders
