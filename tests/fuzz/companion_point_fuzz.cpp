// Feeds arbitrary documents to the reader of a companion document's Point: no
// crash, no sanitizer report, and whatever it finds is views into the
// document of plain decimals within range, which the track takes as a point.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/track/companion_point.h"
#include "lib/track/track_point.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool inside(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  const auto found = tarnwick::track::companion_point(document);
  if (!found) return 0;
  for (const std::string_view part : {found->longitude, found->latitude, found->altitude}) {
    require(inside(part, document));
    require(part.empty() || tarnwick::track::plain_decimal(part));
  }
  require(!found->longitude.empty() && !found->latitude.empty());
  // Within range or not, the point is refused or taken whole, never half.
  const auto point = tarnwick::track::point_at(found->latitude, found->longitude, found->altitude,
                                               std::chrono::system_clock::time_point{});
  if (point)
    require(point->lat >= -90 && point->lat <= 90 && point->lon >= -180 && point->lon <= 180);
  return 0;
}
