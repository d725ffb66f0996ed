#include "lib/receiver/build_date.h"

// Set for this file alone, so that a new date rebuilds nothing else.
#ifndef TARNWICK_BUILD_DATE
#error "TARNWICK_BUILD_DATE is set by the build"
#endif

namespace tarnwick {

std::string_view build_date() { return TARNWICK_BUILD_DATE; }

}  // namespace tarnwick
