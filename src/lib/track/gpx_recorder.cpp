/*
 * Hands points from any thread to one writer thread through a queue under lock_. add() marks gaps
 * and queues; write_loop() takes the whole queue at a time, appends it to the file and syncs at
 * intervals. Once started, only the writer uses the file, so the file needs no lock. The loop ends
 * when stop() asks or at the first failure, and after either add() drops what comes.
 */
#include "lib/track/gpx_recorder.h"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "lib/track/track_point.h"

namespace tarnwick::track {
namespace {

using Clock = std::chrono::steady_clock;

std::string utc_now() { return utc_text(std::chrono::system_clock::now(), false); }

// The file's name without its folder and ".gpx": the track's name inside.
std::string track_name(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  // "/tmp/walk.gpx" gives "walk"; a bare ".gpx" keeps its name, being no longer than the ending.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".gpx") == 0)
    name.resize(name.size() - 4);
  return name;
}

}  // namespace

std::variant<std::shared_ptr<Recorder>, std::string> Recorder::start(const std::string& path,
                                                                     Failed failed) {
  auto made = GpxFile::create(path, track_name(path), utc_now());
  if (auto* error = std::get_if<std::string>(&made))
    return "Tarnwick cannot record the track in " + path + ": " + *error + ".";
  std::shared_ptr<Recorder> recorder(
      new Recorder(std::move(std::get<GpxFile>(made)), path, std::move(failed)));
  // A raw pointer is enough, as ~Recorder joins the thread before the members go; a shared one
  // would keep the recorder alive for as long as the thread ran.
  recorder->writer_ = std::thread([raw = recorder.get()] { raw->write_loop(); });
  return recorder;
}

Recorder::Recorder(GpxFile file, std::string path, Failed failed)
    : file_(std::move(file)), path_(std::move(path)), failed_(std::move(failed)) {}

Recorder::~Recorder() { stop(); }

void Recorder::add(const TrackPoint& point) {
  {
    std::lock_guard guard(lock_);
    if (stopping_ || failed_flag_) return;
    // After a point at 100 seconds, one at 161 or at 39 is a gap and one at 160 is not.
    bool gap = break_pending_ || (seen_any_ && std::abs(point.seconds - last_seen_) > gap_seconds);
    seen_any_ = true;
    last_seen_ = point.seconds;
    break_pending_ = false;
    queue_.push_back({point, gap});
  }
  wake_.notify_one();
}

void Recorder::break_segment() {
  std::lock_guard guard(lock_);
  if (seen_any_) break_pending_ = true;
}

void Recorder::stop() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (writer_.joinable()) writer_.join();
}

bool Recorder::failed() const {
  std::lock_guard guard(lock_);
  return failed_flag_;
}

std::string Recorder::message(const std::string& what, const std::string& why) const {
  return "Tarnwick stopped recording the track: " + what + " " + path_ + " (" + why +
         "). What was recorded until then is kept in the file.";
}

// Each point goes into the file as it comes: a process killed at any moment
// loses none it had written. The disk is made to hold them within
// sync_interval, at most once per interval, and once more at the end.
void Recorder::write_loop() {
  std::vector<RecordedPoint> batch;
  auto last_sync = Clock::now();
  bool unsynced = false;
  std::optional<std::string> failure;
  while (true) {
    bool stopping;
    {
      std::unique_lock guard(lock_);
      auto ready = [&] { return stopping_ || !queue_.empty(); };
      // A point written 300 ms after a sync waits here up to 700 ms more; on timeout the batch is
      // empty and only the sync below runs.
      if (unsynced)
        wake_.wait_until(guard, last_sync + sync_interval, ready);
      else
        wake_.wait(guard, ready);
      batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
      queue_.clear();
      // Read under the same lock as the queue: once it is set add() refuses points, so this batch
      // is the last.
      stopping = stopping_;
    }
    if (!batch.empty()) {
      if (file_.removed()) {
        failure = message("the file was removed, or its folder:", "no longer there");
        break;
      }
      if (auto error = file_.append(batch)) {
        failure = message("it could not write to", *error);
        break;
      }
      unsynced = true;
      batch.clear();
    }
    if (unsynced && (stopping || Clock::now() - last_sync >= sync_interval)) {
      if (auto error = file_.sync()) {
        failure = message("the disk did not take what was written to", *error);
        break;
      }
      last_sync = Clock::now();
      unsynced = false;
    }
    if (stopping) return;
  }
  {
    std::lock_guard guard(lock_);
    failed_flag_ = true;
    queue_.clear();
  }
  // Called unlocked, so it may ask failed(), which is already true. It must not drop the last
  // reference: ~Recorder would have this thread join itself.
  if (failed_) failed_(*failure);
}

}  // namespace tarnwick::track
