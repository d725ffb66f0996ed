/*
 * Writes a GPX track in place, its closing tags rewritten after each batch of points. create()
 * writes the head and the tags and notes where the tags begin; append() overwrites them from that
 * offset with the new points and fresh tags. The offset and the segment flag describe the last
 * successful write and change only after one, which is what lets restore() undo a failed append.
 * The object owns the descriptor and has no lock, so calls must not overlap.
 */
#include "lib/track/gpx_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::track {
namespace {

constexpr std::string_view before_segments = "</trk>\n</gpx>\n";
constexpr std::string_view in_segment = "</trkseg>\n</trk>\n</gpx>\n";

std::string system_words(int error) { return std::strerror(error); }

// Text for an attribute or element: & < > and " escaped.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Writes all of `text` at `offset`; false with errno set when it could not.
bool write_at(int fd, std::string_view text, std::size_t offset) {
  while (!text.empty()) {
    const ssize_t n = ::pwrite(fd, text.data(), text.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // Neither progress nor an error would loop for ever, so this is reported as a full disk.
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string gpx_point(const TrackPoint& point) {
  std::string out;
  out.reserve(128);
  out.append("<trkpt lat=\"").append(point.latitude).append("\" lon=\"");
  out.append(point.longitude).append("\">");
  if (!point.elevation.empty()) out.append("<ele>").append(point.elevation).append("</ele>");
  out.append("<time>").append(point.utc).append("</time></trkpt>\n");
  return out;
}

std::variant<GpxFile, std::string> GpxFile::create(const std::string& path, const std::string& name,
                                                   const std::string& created) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return system_words(errno);
  std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gpx version=\"1.1\" creator=\"Tarnwick\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
      "http://www.topografix.com/GPX/1/1/gpx.xsd\">\n";
  head.append("<metadata><time>").append(escaped(created)).append("</time></metadata>\n");
  head.append("<trk><name>").append(escaped(name)).append("</name>\n");
  const std::size_t tail_at = head.size();
  head.append(before_segments);
  if (!write_at(fd, head, 0)) {
    // close may change errno, so it is copied first.
    const int error = errno;
    ::close(fd);
    return system_words(error);
  }
  return GpxFile(fd, tail_at);
}

GpxFile::GpxFile(GpxFile&& other) noexcept
    : fd_(other.fd_), tail_at_(other.tail_at_), in_segment_(other.in_segment_) {
  // Keeps the moved-from object's destructor from closing the descriptor now held here.
  other.fd_ = -1;
}

GpxFile::~GpxFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string_view GpxFile::tail() const { return in_segment_ ? in_segment : before_segments; }

std::optional<std::string> GpxFile::append(std::span<const RecordedPoint> points) {
  if (points.empty()) return std::nullopt;
  std::string text;
  text.reserve(points.size() * 128 + in_segment.size());
  // A working copy: restore() still needs in_segment_ to tell which tags the file had.
  bool segment = in_segment_;
  for (const RecordedPoint& recorded : points) {
    // The file's first point opens a segment with none to close, whatever its flag; a later one
    // with the flag closes one and opens the next.
    if (segment && recorded.starts_segment) text.append("</trkseg>\n");
    if (!segment || recorded.starts_segment) text.append("<trkseg>\n");
    segment = true;
    text.append(gpx_point(recorded.point));
  }
  // With the tags at 400 and 95 bytes of points, the new tags begin at 495 and the file ends 24
  // bytes later, at 519.
  const std::size_t new_tail_at = tail_at_ + text.size();
  text.append(in_segment);
  if (!write_at(fd_, text, tail_at_)) {
    const int error = errno;
    restore();
    return system_words(error);
  }
  tail_at_ = new_tail_at;
  in_segment_ = true;
  return std::nullopt;
}

// The old closing tags go back over what the failed write began: those bytes
// were the file's already, so putting them back takes no new space; what lay
// past them goes.
void GpxFile::restore() {
  const int saved = errno;
  // If that write fails and no segment was open before it, the 14 bytes of tags go back at 400 and
  // the file is cut to 414.
  if (write_at(fd_, tail(), tail_at_)) {
    // Left longer, the file still ends with the tags: the rest follows them
    // as nothing a reader takes for the document.
    if (::ftruncate(fd_, static_cast<off_t>(tail_at_ + tail().size())) != 0) errno = saved;
  }
  errno = saved;
}

std::optional<std::string> GpxFile::sync() {
  if (::fdatasync(fd_) != 0) return system_words(errno);
  return std::nullopt;
}

bool GpxFile::removed() const {
  struct stat status = {};
  // An open file with no name left has a link count of 0. A renamed one keeps its link and counts
  // as present, as does one that fstat fails on.
  return ::fstat(fd_, &status) == 0 && status.st_nlink == 0;
}

}  // namespace tarnwick::track
