/*
 * Stores a fix first and announces it second, so that whoever handles the message finds that fix
 * already installed.
 */
#include "app/receiver/fix_delivery.h"

#include "app/windows/intercom.h"
#include "lib/documents/content.h"
#include "lib/track/positions.h"

namespace tarnwick::fix_delivery {

void install_fix(const Position& fix, Intercom& intercom) {
  positions::install(fix);
  intercom.put("LocationUpdate",
               Location{fix.latitude, fix.longitude, content::fix_description(fix)});
}

}  // namespace tarnwick::fix_delivery
