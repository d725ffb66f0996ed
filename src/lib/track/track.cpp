#include "lib/track/track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>

namespace tarnwick::track {
namespace {

// The frame is the current document's; the style shows on imagery and on a
// plain map alike: a wide orange line (KML colours are aabbggrr).
constexpr std::string_view document_head =
    "<?xml version='1.0' encoding='us-ascii'?>"
    "<kml xmlns=\"http://www.opengis.net/kml/2.2\" "
    "xmlns:gx=\"http://www.google.com/kml/ext/2.2\">"
    "<Document><name>Tarnwick track</name><open>1</open>"
    "<Style id=\"track\"><LineStyle><color>ff0066ff</color><width>4</width></LineStyle></Style>"
    "<Placemark><name>Track</name><styleUrl>#track</styleUrl>";
constexpr std::string_view line_open = "<LineString><tessellate>1</tessellate><coordinates>";
constexpr std::string_view line_close = "</coordinates></LineString>";
constexpr std::string_view multi_open = "<MultiGeometry>";
constexpr std::string_view single_end = "</coordinates></LineString></Placemark></Document></kml>";
constexpr std::string_view multi_end =
    "</coordinates></LineString></MultiGeometry></Placemark></Document></kml>";
// Before the first position: the same placemark, its geometry still empty,
// so that a layer added now is the one that fills.
constexpr std::string_view empty_end = "</Placemark></Document></kml>";
constexpr std::size_t unit_bytes = 26;  // a point's separator and text, or a third of a new line

}  // namespace

// Bytes written once and never again: the published prefix is read by
// requests while the writer appends after it.
struct Track::Buffer {
  explicit Buffer(std::size_t capacity) : bytes(new char[capacity]), capacity(capacity) {}
  void append(std::string_view text) {
    std::memcpy(bytes.get() + used, text.data(), text.size());
    used += text.size();
  }
  std::unique_ptr<char[]> bytes;
  std::size_t capacity;
  std::size_t used = 0;
};

Track::Track(Rules rules) : rules_(rules) {
  points_.reserve(rules_.cap + 1);
  rebuild();
}

bool Track::is_noise(const Kept& kept) const {
  if (points_.empty() || kept.starts_line) return false;
  return ground_distance(points_.back().at, kept.at) < rules_.min_step_metres;
}

void Track::add(const TrackPoint& point) {
  std::lock_guard guard(add_lock_);
  if (seen_any_ && std::abs(point.seconds - last_seen_) > rules_.gap_seconds) break_pending_ = true;
  seen_any_ = true;
  last_seen_ = point.seconds;

  Kept kept{{point.lat, point.lon}, false, 0, {}};
  std::string text = track_coordinates(point);
  if (text.size() > sizeof kept.text) {  // leading zeros, say: written afresh
    char fresh[64];
    std::snprintf(fresh, sizeof fresh, "%.7f,%.7f", point.lon, point.lat);
    text = fresh;
  }
  kept.length = static_cast<unsigned char>(text.size());
  std::memcpy(kept.text, text.data(), text.size());
  kept.starts_line = break_pending_ && !points_.empty();
  if (is_noise(kept)) return;
  break_pending_ = false;

  points_.push_back(kept);
  if (kept.starts_line) ++lines_;
  if (kept.starts_line && !multi_) {
    multi_ = true;  // once in a run: the line becomes lines
    rebuild();
  } else {
    write(kept);
  }
  if (units() >= rules_.cap) thin();
  publish();
}

void Track::break_line() {
  std::lock_guard guard(add_lock_);
  break_pending_ = true;
}

void Track::write(const Kept& kept) {
  if (kept.starts_line) {
    buffer_->append(line_close);
    buffer_->append(line_open);
  } else if (points_.size() > 1) {
    buffer_->append(" ");
  }
  buffer_->append(std::string_view(kept.text, kept.length));
}

// The whole document afresh, into a new buffer: readers keep the old one.
void Track::rebuild() {
  const std::size_t capacity = document_head.size() + multi_open.size() + line_open.size() +
                               (rules_.cap + 4) * unit_bytes + multi_end.size();
  buffer_ = std::make_shared<Buffer>(capacity);
  buffer_->append(document_head);
  if (multi_) buffer_->append(multi_open);
  buffer_->append(line_open);
  for (std::size_t i = 0; i < points_.size(); ++i) {
    const Kept& kept = points_[i];
    if (kept.starts_line) {
      buffer_->append(line_close);
      buffer_->append(line_open);
    } else if (i > 0) {
      buffer_->append(" ");
    }
    buffer_->append(std::string_view(kept.text, kept.length));
  }
}

// The older points, all but the newest quarter of the cap, are simplified
// into at most another quarter, keeping the vertices that Douglas-Peucker
// ranks highest for the line's shape: the newest stretch keeps every point,
// the older its shape to within the tolerance that leaves that many. Half the
// cap is then free, so this runs once per half a cap of new points: one pass
// over the track, a constant cost per point, spread out.
void Track::thin() {
  const std::size_t quarter = rules_.cap / 4;
  const std::size_t older = points_.size() > quarter ? points_.size() - quarter : 0;
  std::vector<double> rank(points_.size(), std::numeric_limits<double>::infinity());
  std::vector<Vertex> line;
  std::size_t fixed_units = 0;  // the lines' ends, which stay
  for (std::size_t first = 0; first < older;) {
    std::size_t last = first + 1;
    while (last < older && !points_[last].starts_line) ++last;
    line.clear();
    for (std::size_t i = first; i < last; ++i) line.push_back(points_[i].at);
    const std::vector<double> ranks = shape_ranks(line);
    std::copy(ranks.begin(), ranks.end(), rank.begin() + static_cast<std::ptrdiff_t>(first));
    fixed_units += (points_[first].starts_line ? 4 : 1) + (last - first > 1 ? 1 : 0);
    first = last;
  }
  std::vector<bool> keep(points_.size(), true);
  if (fixed_units > quarter) {
    // Lines of a point or two each: all but their ends go, then the oldest.
    std::size_t units = fixed_units;
    for (std::size_t i = 0; i < older; ++i) {
      if (!std::isinf(rank[i])) {
        keep[i] = false;
      } else if (units > quarter) {
        units -= points_[i].starts_line ? 4 : 1;
        keep[i] = false;
      }
    }
  } else {
    // Room for `room` more: the tolerance is the rank of the first one left out.
    const std::size_t room = quarter - fixed_units;
    std::vector<double> inner;
    for (std::size_t i = 0; i < older; ++i)
      if (!std::isinf(rank[i])) inner.push_back(rank[i]);
    double tolerance = -1;
    if (inner.size() > room) {
      std::nth_element(inner.begin(), inner.begin() + static_cast<std::ptrdiff_t>(room),
                       inner.end(), std::greater<>());
      tolerance = inner[room];
    }
    for (std::size_t i = 0; i < older; ++i) keep[i] = rank[i] > tolerance;
  }
  // A line whose first point goes starts at its next one.
  std::size_t to = 0;
  bool starts = false;
  for (std::size_t i = 0; i < points_.size(); ++i) {
    starts = starts || points_[i].starts_line;
    if (!keep[i]) continue;
    points_[to] = points_[i];
    points_[to++].starts_line = starts;
    starts = false;
  }
  points_.resize(to);
  if (!points_.empty()) points_.front().starts_line = false;
  // Still past half the cap (the newest quarter is nearly all gaps, points a
  // minute and more apart): the oldest go too, so that the buffer, sized for
  // the cap, always has room.
  std::size_t units = 0;
  for (const Kept& kept : points_) units += kept.starts_line ? 4 : 1;
  std::size_t drop = 0;
  while (units > rules_.cap / 2 && drop < points_.size())
    units -= points_[drop++].starts_line ? 4 : 1;
  points_.erase(points_.begin(), points_.begin() + static_cast<std::ptrdiff_t>(drop));
  if (!points_.empty()) points_.front().starts_line = false;
  lines_ = 1;
  for (const Kept& kept : points_) lines_ += kept.starts_line ? 1 : 0;
  rebuild();
}

void Track::publish() {
  std::lock_guard guard(publish_lock_);
  published_ = buffer_;
  published_size_ = buffer_->used;
  published_multi_ = multi_;
  published_empty_ = points_.empty();
}

http::SharedBytes Track::document() const {
  std::lock_guard guard(publish_lock_);
  if (published_empty_) {
    static const std::string empty = std::string(document_head) + std::string(empty_end);
    return {nullptr, empty, {}};
  }
  return {published_, std::string_view(published_->bytes.get(), published_size_),
          published_multi_ ? multi_end : single_end};
}

std::size_t Track::kept_points() const {
  std::lock_guard guard(add_lock_);
  return points_.size();
}

std::size_t Track::lines() const {
  std::lock_guard guard(add_lock_);
  return points_.empty() ? 0 : lines_;
}

Track& live() {
  static Track track;
  return track;
}

}  // namespace tarnwick::track
