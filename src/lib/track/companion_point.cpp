/*
 * Finds the first Point's coordinates in KML text by scanning the bytes for tags, without building
 * a tree. One helper finds the end of a start tag; the main function runs it twice, for the Point
 * and then for the coordinates after it, and cuts the tuple at its commas. The results are views,
 * so the document's bytes must outlive them.
 */
#include "lib/track/companion_point.h"

#include "lib/track/track_point.h"

namespace tarnwick::track {
namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Where the start tag of element `name` (with or without a namespace prefix
// and attributes) ends, at or after `from`; npos when there is none.
std::size_t after_start_tag(std::string_view text, std::string_view name, std::size_t from) {
  while (from < text.size()) {
    const std::size_t open = text.find('<', from);
    if (open == std::string_view::npos) return open;
    std::size_t at = open + 1;
    const std::size_t end = text.find_first_of(" \t\r\n/>", at);
    if (end == std::string_view::npos) return end;
    std::string_view tag = text.substr(at, end - at);
    if (const std::size_t colon = tag.find(':'); colon != std::string_view::npos)
      tag.remove_prefix(colon + 1);
    const std::size_t close = text.find('>', end);
    if (close == std::string_view::npos) return close;
    // The slash of an end tag cuts its name off at once, leaving it empty, so it does not match. A
    // self-closing element has the right name but holds nothing, so the scan goes on.
    if (tag == name && text[close - 1] != '/') return close + 1;
    from = open + 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<PointCoordinates> companion_point(std::string_view document) {
  const std::size_t point = after_start_tag(document, "Point", 0);
  if (point == std::string_view::npos) return std::nullopt;
  const std::size_t start = after_start_tag(document, "coordinates", point);
  if (start == std::string_view::npos) return std::nullopt;
  // Within the Point: no end tag of it (</Point>, </kml:Point>) before them.
  const std::size_t end = document.find('<', start);
  if (end == std::string_view::npos) return std::nullopt;
  // With no end tag at all find gives npos, which is above end and passes.
  if (document.find("Point>", point) < end) return std::nullopt;
  const std::string_view tuple = trimmed(document.substr(start, end - start));
  PointCoordinates found;
  const std::size_t first = tuple.find(',');
  if (first == std::string_view::npos) return std::nullopt;
  found.longitude = tuple.substr(0, first);
  std::string_view rest = tuple.substr(first + 1);
  const std::size_t second = rest.find(',');
  // For "7.1,46.2" second is npos, so substr takes all of "46.2" and the altitude stays empty.
  found.latitude = rest.substr(0, second);
  if (second != std::string_view::npos) found.altitude = rest.substr(second + 1);
  if (!plain_decimal(found.longitude) || !plain_decimal(found.latitude)) return std::nullopt;
  if (!found.altitude.empty() && !plain_decimal(found.altitude)) return std::nullopt;
  // "7.1,46.2," is refused: a second comma must have an altitude after it.
  if (second != std::string_view::npos && found.altitude.empty()) return std::nullopt;
  return found;
}

}  // namespace tarnwick::track
