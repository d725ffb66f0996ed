#pragma once
// Where a companion app's KML document puts its position: the coordinates of
// its first Point. Plain C++ on the bytes, for the fuzzer.

#include <optional>
#include <string_view>

namespace tarnwick::track {

struct PointCoordinates {
  std::string_view longitude;  // views into the document
  std::string_view latitude;
  std::string_view altitude;  // "" when the tuple has none
};

// The first <Point>'s <coordinates> ("lon,lat" or "lon,lat,alt", white space
// around it allowed), when it is one tuple of plain decimals within range;
// nothing otherwise. A prefixed element (<kml:Point>) counts as well.
std::optional<PointCoordinates> companion_point(std::string_view document);

}  // namespace tarnwick::track
