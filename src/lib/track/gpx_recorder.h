#pragma once
// The record: every position, at full resolution, appended to a GPX file by a
// writer thread of its own, so that a slow or full disk never holds up a
// source. What it takes is in the file (the kernel's) at once and on the disk
// within a second.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "lib/track/gpx_file.h"

namespace tarnwick::track {

class Recorder {
 public:
  // Called once, on the writer thread, when a write fails: what happened and
  // where, in words for the user. Recording has stopped by then.
  using Failed = std::function<void(const std::string& message)>;

  // Starts recording into a new file at `path`; the error is the message for
  // the user when the file cannot be made.
  static std::variant<std::shared_ptr<Recorder>, std::string> start(const std::string& path,
                                                                    Failed failed);
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder();

  // Any thread; never waits for the disk.
  void add(const TrackPoint& point);
  // The next position starts a new segment.
  void break_segment();
  // Writes what is left and ends the file; waits for the writer. Any thread
  // but the writer's.
  void stop();

  const std::string& path() const { return path_; }
  bool failed() const;

  // How long what was written may wait before it is made to reach the disk.
  static constexpr std::chrono::milliseconds sync_interval{1000};
  // No position for longer than this, either way in time, starts a segment.
  static constexpr double gap_seconds = 60;

 private:
  Recorder(GpxFile file, std::string path, Failed failed);
  void write_loop();
  // Errors are told once, with what was being done.
  std::string message(const std::string& what, const std::string& why) const;

  GpxFile file_;
  const std::string path_;
  const Failed failed_;

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<RecordedPoint> queue_;
  bool stopping_ = false;
  bool failed_flag_ = false;
  bool break_pending_ = false;
  bool seen_any_ = false;
  double last_seen_ = 0;
  std::thread writer_;
};

}  // namespace tarnwick::track
