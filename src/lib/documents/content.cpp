/*
 * Builds KML documents as strings and holds the current one behind a mutex-guarded shared pointer.
 * position_document fills a placemark from a Position and has framed put the XML head and tail
 * around it. A document given to replace is what take hands out from then on; until the first
 * replace, that is the placeholder.
 */
#include "lib/documents/content.h"

#include <mutex>
#include <utility>

namespace tarnwick::content {
namespace {

constexpr std::string_view kml_head =
    "<?xml version='1.0' encoding='us-ascii'?>"
    "<kml xmlns=\"http://www.opengis.net/kml/2.2\" "
    "xmlns:gx=\"http://www.google.com/kml/ext/2.2\">";
constexpr std::string_view kml_tail = "</kml>";

std::string framed(std::string_view body) {
  std::string out;
  out.reserve(kml_head.size() + body.size() + kml_tail.size());
  out.append(kml_head).append(body).append(kml_tail);
  return out;
}

// The lock guards only the pointer: it is held for a copy or a swap, never
// while a document is built, written to a socket or freed.
struct Current {
  std::mutex lock;
  Document document = std::make_shared<const std::string>(placeholder());
};

Current& current() {
  static Current instance;
  return instance;
}

}  // namespace

const std::string& placeholder() {
  static const std::string document = framed(
      "<Document><name>Tarnwick (waiting for phone)</name>"
      "<description>Tarnwick Desktop waiting for connection from phone</description>"
      "<open>1</open></Document>");
  return document;
}

Document take() {
  Current& c = current();
  std::lock_guard guard(c.lock);
  // The copy is made before the guard unlocks, so a concurrent replace cannot free the string
  // under the reader.
  return c.document;
}

void replace(Document document) {
  Current& c = current();
  {
    std::lock_guard guard(c.lock);
    // Leaves the old document in the parameter, which outlives the guard's block.
    c.document.swap(document);
  }
  // The old document, if this was its last holder, is freed here, unlocked.
}

void replace(std::string document) {
  // The shared_ptr argument picks the other overload, so this does not call itself, and the string
  // is allocated before the lock is taken.
  replace(std::make_shared<const std::string>(std::move(document)));
}

std::string fix_description(const Position& position) {
  std::string out;
  out.append(position.date).append(" ").append(position.time).append(" UTC");
  return out;
}

std::string position_document(const Position& position) {
  std::string body;
  body.reserve(400);
  body.append(
      "<Document><Style id=\"icon\"><IconStyle><Icon>"
      "<href>http://127.0.0.1:8888/marker.png</href>"
      "</Icon></IconStyle></Style>"
      "<name>Tarnwick</name><open>1</open>"
      "<Placemark><name>Position</name><styleUrl>#icon</styleUrl>"
      "<Point><coordinates>");
  // KML puts longitude first: latitude 51.5 and longitude -0.1 give "-0.1,51.5,0", the last value
  // being the altitude.
  body.append(position.longitude).append(",").append(position.latitude).append(",0");
  body.append("</coordinates></Point><description>");
  body.append(fix_description(position));
  body.append("</description></Placemark></Document>");
  return framed(body);
}

}  // namespace tarnwick::content
