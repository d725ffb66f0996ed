#pragma once
// gpsd on this computer as a source of the receiver window: found on its
// usual port when the list is read, and read through its JSON protocol by a
// worker that waits for gpsd to come back whenever it goes.

#include <optional>
#include <string>
#include <vector>

#include "app/receiver/picks.h"

namespace tarnwick {
class Intercom;
}

namespace tarnwick::gpsd_source {

// gpsd's port, on the loopback addresses that Debian's gpsd.socket listens on.
inline constexpr int port = 2947;

struct Found {
  std::string name;                  // the entry's device name: "gpsd://127.0.0.1:2947"
  std::vector<std::string> devices;  // the receivers gpsd reads
};

// A gpsd that answers on 127.0.0.1:2947, else on [::1]:2947 (one gpsd
// listens on both); within a second, for a list that is being refilled.
std::optional<Found> probe();

// The list's entry: "gpsd://127.0.0.1:2947: gpsd, sharing /dev/ttyUSB0".
std::string entry(const Found& found);

// The address of an entry's device name, if it names gpsd: "127.0.0.1", "::1".
std::optional<std::string> address_of(const std::string& name);

// Starts a worker that reads gpsd on `address` for the pick `pick`; returns
// at once.
void run(const std::string& address, picks::Pick pick, Intercom& intercom);

}  // namespace tarnwick::gpsd_source
