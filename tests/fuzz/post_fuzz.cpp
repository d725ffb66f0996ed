// Feeds arbitrary bodies to the verdict on a phone's POST: no crash, no
// sanitizer report, a strict UTF-8 check that agrees with a decoder written
// the other way round, and a description that is exactly the text between the
// tags, or a reason why there is none.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "lib/documents/kml_text.h"

namespace {

constexpr std::string_view open = "<description>";
constexpr std::string_view close = "</description>";

void require(bool condition) {
  if (!condition) std::abort();
}

// Decodes each code point's value and checks it, rather than ranges of bytes.
bool reference_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    int length = 0;
    while (length < 8 && (lead & (0x80 >> length))) ++length;
    if (length == 0) {
      ++i;
      continue;
    }
    if (length == 1 || length > 4 || text.size() - i < static_cast<std::size_t>(length))
      return false;
    std::uint32_t value = lead & (0xFF >> (length + 1));
    for (int k = 1; k < length; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      value = value << 6 | (c & 0x3F);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length]) return false;            // overlong
    if (value >= 0xD800 && value <= 0xDFFF) return false;  // surrogate
    if (value > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const bool valid = tarnwick::kml_text::valid_utf8(body);
  require(valid == reference_utf8(body));

  const tarnwick::kml_text::Verdict verdict = tarnwick::kml_text::accept_phone_document(body);
  const std::optional<std::string>& description = verdict.description;
  require(verdict.refusal.empty() == description.has_value());

  const std::size_t start = body.find(open);
  require(description.has_value() == (valid && start != std::string_view::npos));
  if (!description) return 0;

  const std::size_t from = start + open.size();
  require(body.substr(from, description->size()) == *description);
  require(description->find(open) == std::string::npos);
  require(description->find(close) == std::string::npos);
  const std::string_view after = body.substr(from + description->size());
  require(after.empty() || after.starts_with(open) || after.starts_with(close));
  require(tarnwick::kml_text::valid_utf8(*description));
  return 0;
}
