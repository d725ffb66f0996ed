#pragma once
// One position as the track and the record keep it: its coordinates as the
// source wrote them, the same as numbers, and its time in UTC.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "lib/documents/position.h"

namespace tarnwick::track {

struct TrackPoint {
  std::string latitude;   // decimal degrees, every digit the source gave
  std::string longitude;  // decimal degrees
  std::string elevation;  // metres above sea level; "" where the source gives none
  double lat = 0;
  double lon = 0;
  double seconds = 0;  // since 1970-01-01 UTC, with the fraction the source gave
  std::string utc;     // ISO 8601 in UTC: "2026-12-18T14:05:09.5Z"
};

// Whether `text` is a plain decimal number: an optional "-", digits, and
// digits after a "." if any. Nothing else can go into a document unescaped.
bool plain_decimal(std::string_view text);

// A source's position as a track point; nothing when its coordinates are no
// plain decimals within range or its date and time are not "YYYY-MM-DD" and
// "HH:MM:SS" (with a fraction or not).
std::optional<TrackPoint> point_of(const Position& position, std::string_view elevation = {});

// A point without a time of its own (a companion document's): dated `arrival`.
std::optional<TrackPoint> point_at(std::string_view latitude, std::string_view longitude,
                                   std::string_view elevation,
                                   std::chrono::system_clock::time_point arrival);

// `at` in UTC as GPX writes a time: "YYYY-MM-DDTHH:MM:SS.mmmZ", or without
// the fraction for a time of whole seconds.
std::string utc_text(std::chrono::system_clock::time_point at, bool with_milliseconds);

// The coordinate pair as the track document writes it, "lon,lat", each with
// at most 7 decimals (about 1 cm): the line's bytes per point stay bounded
// whatever precision the source gives.
std::string track_coordinates(const TrackPoint& point);

}  // namespace tarnwick::track
