#pragma once
// The one current position document, shared by every thread and swapped whole.

#include <memory>
#include <string>
#include <string_view>

#include "lib/documents/position.h"

namespace tarnwick::content {

// Immutable once installed: readers keep the document they took for as long as
// they need it, and a writer never waits for them.
using Document = std::shared_ptr<const std::string>;

// The document current at this moment, whole.
Document take();

// Installs a new whole document.
void replace(std::string document);
void replace(Document document);

// The document served until a source sends its first position.
const std::string& placeholder();

// "{date} {time} UTC": the position's description, in the document and in
// the window.
std::string fix_description(const Position& position);

// The one-placemark document of a position, a receiver's fix or a phone's
// report alike. Its values are inserted as they are: a Position holds only
// decimal degrees, a date and a time.
std::string position_document(const Position& position);

}  // namespace tarnwick::content
