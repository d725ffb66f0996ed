#pragma once
// The date of the program's source, recorded when it was built.

#include <string_view>

namespace tarnwick {

// "YYYY-MM-DD", in UTC: the source's date (SOURCE_DATE_EPOCH, or its last
// commit's), so that a build of the same source is the same program.
std::string_view build_date();

}  // namespace tarnwick
