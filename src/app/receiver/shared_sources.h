#pragma once
// The receiver window's sources beside its serial ports: gpsd on this
// computer, when one answers, and NMEA from the network.

#include <QString>
#include <optional>
#include <string>

class QComboBox;
class QWidget;

namespace tarnwick {
class Intercom;
}

namespace tarnwick::shared_sources {

inline const QString network_entry = QStringLiteral("NMEA from the network");

// Adds gpsd's entry, if a gpsd answers now, and the network's, after the ports.
void add_entries(QComboBox* list);

// Whether `entry` is one of these sources' entries.
bool offers(const QString& entry);

// UI thread, on a pick of such an entry: starts its worker, after asking the
// user which source for the network's; what "Connected to " is to show, or
// nothing when the user cancelled (and whatever ran before goes on).
std::optional<QString> start(const QString& entry, QWidget* window, Intercom& intercom);

// For a port that will not open because `holders` (port_holders' words)
// names gpsd: where to read it instead; empty otherwise.
std::string gpsd_hint(const std::string& holders);

}  // namespace tarnwick::shared_sources
