#pragma once
// The track since the start: every position that became the current
// document, as one line (a line per stretch between gaps), kept as the KML
// document that the feed serves. Its bytes grow in place, so that a position
// costs the same however long the track, and a request takes them as they lie.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/http/http_router.h"
#include "lib/track/thinning.h"
#include "lib/track/track_point.h"

namespace tarnwick::track {

struct Rules {
  // A position this close to the last one kept adds nothing: a receiver
  // standing still wanders a few metres.
  double min_step_metres = 5;
  // No position for longer than this (either way in time) starts a new line.
  double gap_seconds = 60;
  // What the document may hold, in units of a point's bytes (at most 25): a
  // point is 1, a new line 3. Past it the older three quarters are thinned
  // into one.
  std::size_t cap = 120000;
};

class Track {
 public:
  explicit Track(Rules rules = {});
  Track(const Track&) = delete;
  Track& operator=(const Track&) = delete;

  // Adds a position, from any thread.
  void add(const TrackPoint& point);
  // The next position starts a new line (the source changed or went away).
  void break_line();

  // The document as it is now, whole: its bytes, kept alive by the answer.
  http::SharedBytes document() const;

  // For the tests: what the line holds.
  std::size_t kept_points() const;
  std::size_t lines() const;

 private:
  struct Kept {
    Vertex at;
    bool starts_line;
    unsigned char length;
    char text[25];  // "lon,lat" as the document writes it
  };
  struct Buffer;

  bool is_noise(const Kept& kept) const;
  std::size_t units() const { return points_.size() + 3 * (lines_ - 1); }
  void write(const Kept& kept);
  void rebuild();
  void thin();
  void publish();

  const Rules rules_;
  mutable std::mutex add_lock_;  // one writer at a time: sources may overlap
  std::vector<Kept> points_;
  std::size_t lines_ = 1;
  bool multi_ = false;          // a MultiGeometry, since the first gap
  bool break_pending_ = false;  // the next point starts a line
  bool seen_any_ = false;
  double last_seen_ = 0;  // the last position's time, kept or not
  std::shared_ptr<Buffer> buffer_;

  // What readers take: guarded by its own lock, held only for a copy.
  mutable std::mutex publish_lock_;
  std::shared_ptr<const Buffer> published_;
  std::size_t published_size_ = 0;
  bool published_multi_ = false;
  bool published_empty_ = true;
};

// The program's one track, which every start begins empty.
Track& live();

}  // namespace tarnwick::track
