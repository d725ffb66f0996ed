#pragma once
// The one current position document, shared by every thread and swapped whole.

#include <memory>
#include <string>
#include <string_view>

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

// "{date} {time} UTC", the fix's description in the document and in the window.
std::string fix_description(std::string_view date, std::string_view time);

// The one-placemark document for a receiver's fix. The values are inserted as
// given: the caller passes validated decimal degrees and the fix's description.
std::string position_document(std::string_view lat, std::string_view lon,
                              std::string_view description);

}  // namespace tarnwick::content
