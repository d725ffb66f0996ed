/*
 * Tells from the text of a list entry which source it stands for, and starts that source's worker
 * under a new pick. start() takes an entry without a gpsd address for the network's, so offers()
 * has to be asked first.
 */
#include "app/receiver/shared_sources.h"

#include <QComboBox>

#include "app/receiver/gpsd_source.h"
#include "app/receiver/network_dialog.h"
#include "app/receiver/network_worker.h"
#include "app/receiver/picks.h"
#include "app/windows/intercom.h"

namespace tarnwick::shared_sources {
namespace {

QString device_of(const QString& entry) {
  const qsizetype colon = entry.indexOf(QStringLiteral(": "));
  return colon < 0 ? entry : entry.left(colon);
}

// A new pick: every worker of an earlier one that still keeps trying ends,
// and what they left undelivered goes.
picks::Pick new_pick(Intercom& intercom) {
  // The number goes up before the channel is cleared: from then on if_last() refuses an earlier
  // worker's message, where the other order would let one slip in after the clearing.
  const picks::Pick pick = picks::next();
  intercom.clear();
  return pick;
}

}  // namespace

void add_entries(QComboBox* list) {
  if (const std::optional<gpsd_source::Found> gpsd = gpsd_source::probe())
    list->addItem(QString::fromStdString(gpsd_source::entry(*gpsd)));
  list->addItem(network_entry);
}

bool offers(const QString& entry) {
  return entry == network_entry || gpsd_source::address_of(device_of(entry).toStdString());
}

std::optional<QString> start(const QString& entry, QWidget* window, Intercom& intercom) {
  if (const auto address = gpsd_source::address_of(device_of(entry).toStdString())) {
    gpsd_source::run(*address, new_pick(intercom), intercom);
    return entry;
  }
  const std::optional<network_source::Source> source = network_dialog::ask(window);
  if (!source) return std::nullopt;
  // The pick is made only once the dialog has given a source, so cancelling leaves the earlier
  // worker's number the last one.
  network_worker::run(*source, new_pick(intercom), intercom);
  const QString shown = QString::fromStdString(network_source::shown(*source));
  if (source->transport == network_source::Transport::udp)
    return "NMEA over " + shown + ", from any device on the network";
  return "NMEA over TCP from " + shown;
}

std::string gpsd_hint(const std::string& holders) {
  if (holders.find("gpsd (process ") == std::string::npos) return {};
  // Asked anew: a gpsd that holds the port need not be answering yet.
  const std::optional<gpsd_source::Found> gpsd = gpsd_source::probe();
  if (!gpsd) return "; gpsd shares the receiver once it answers on 127.0.0.1:2947";
  return "; gpsd shares the receiver: pick its entry, \"" + gpsd_source::entry(*gpsd) +
         "\", in the list";
}

}  // namespace tarnwick::shared_sources
