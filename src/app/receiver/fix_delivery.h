#pragma once
// What every receiver worker does with a fix, whatever its source.

#include "lib/documents/position.h"

namespace tarnwick {
class Intercom;
}

namespace tarnwick::fix_delivery {

// Makes the fix the current document, then tells the window ("LocationUpdate").
void install_fix(const Position& fix, Intercom& intercom);

}  // namespace tarnwick::fix_delivery
