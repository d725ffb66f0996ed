#pragma once
// A GPX 1.1 file of one track that is a whole, valid document after every
// write: each write puts the new points where the closing tags were, with the
// closing tags after them, in one system call. A process killed at any moment
// leaves the file as it was before that write or after it.

#include <optional>
#include <span>
#include <string>
#include <variant>

#include "lib/track/track_point.h"

namespace tarnwick::track {

struct RecordedPoint {
  TrackPoint point;
  bool starts_segment = false;  // after a gap
};

class GpxFile {
 public:
  // Creates (or empties) the file at `path`, named `name` inside, dated
  // `created` (ISO 8601, UTC). The error is the system's words for why not.
  static std::variant<GpxFile, std::string> create(const std::string& path, const std::string& name,
                                                   const std::string& created);
  GpxFile(GpxFile&& other) noexcept;
  GpxFile& operator=(GpxFile&&) = delete;
  ~GpxFile();

  // Appends the points; a failure (a full disk, say) leaves the file as it was
  // before and is the system's words for it.
  std::optional<std::string> append(std::span<const RecordedPoint> points);
  // Has what was written reach the disk.
  std::optional<std::string> sync();
  // Whether the file is still where it was made: removed, or its folder
  // removed, writes would go nowhere anyone can find.
  bool removed() const;

 private:
  GpxFile(int fd, std::size_t tail_at) : fd_(fd), tail_at_(tail_at) {}
  std::string_view tail() const;
  // Puts the tags back where they were after a failed write.
  void restore();

  int fd_ = -1;
  std::size_t tail_at_ = 0;  // where the closing tags begin
  bool in_segment_ = false;
};

// One point as the file writes it, every digit the source gave.
std::string gpx_point(const TrackPoint& point);

}  // namespace tarnwick::track
