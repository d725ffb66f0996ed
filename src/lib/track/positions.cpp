#include "lib/track/positions.h"

#include <mutex>
#include <utility>

#include "lib/documents/content.h"
#include "lib/track/companion_point.h"
#include "lib/track/track.h"

namespace tarnwick::positions {
namespace {

// The record being made, if any: taken under a lock held only for the copy.
struct Recording {
  std::mutex lock;
  std::shared_ptr<track::Recorder> recorder;
};

Recording& recording() {
  static Recording instance;
  return instance;
}

std::shared_ptr<track::Recorder> recorder() {
  Recording& r = recording();
  std::lock_guard guard(r.lock);
  return r.recorder;
}

void add(const track::TrackPoint& point) {
  track::live().add(point);
  if (const auto record = recorder()) record->add(point);
}

}  // namespace

void install(const Position& position, std::string_view elevation) {
  content::replace(content::position_document(position));
  if (const auto point = track::point_of(position, elevation)) add(*point);
}

void install_document(std::string document, std::chrono::system_clock::time_point arrival) {
  auto shared = std::make_shared<const std::string>(std::move(document));
  content::replace(shared);
  const auto found = track::companion_point(*shared);
  if (!found) return;
  if (const auto point =
          track::point_at(found->latitude, found->longitude, found->altitude, arrival))
    add(*point);
}

void break_line() {
  track::live().break_line();
  if (const auto record = recorder()) record->break_segment();
}

void record_to(std::shared_ptr<track::Recorder> recorder) {
  Recording& r = recording();
  {
    std::lock_guard guard(r.lock);
    r.recorder.swap(recorder);
  }
  // The one given up, if this was its last holder, is stopped here, unlocked.
}

}  // namespace tarnwick::positions
