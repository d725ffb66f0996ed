// Feeds arbitrary bytes to the reader of gpsd's reports: no crash, no
// sanitizer report, the same reports however the bytes are cut into reads,
// and fixes whose values hold nothing but digits and their separators, as
// they go into the document unescaped.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/receiver/gpsd_reports.h"

namespace {

using tarnwick::gpsd_reports::Reader;
using tarnwick::gpsd_reports::Report;

void check_value(const std::string& value) {
  if (value.empty()) std::abort();
  for (char c : value)
    if (!((c >= '0' && c <= '9') || c == '.' || c == ':' || c == '-')) std::abort();
}

std::string summary(const Report& report) {
  std::string out = std::to_string(static_cast<int>(report.kind)) + (report.active ? "+" : "-");
  for (const std::string& device : report.devices) out += "|" + device;
  if (report.fix) {
    for (const std::string* v :
         {&report.fix->latitude, &report.fix->longitude, &report.fix->date, &report.fix->time}) {
      check_value(*v);
      out += "," + *v;
    }
  }
  return out;
}

std::vector<std::string> read(std::string_view bytes, std::size_t stride) {
  Reader reader;
  std::vector<std::string> out;
  std::size_t step = 0;
  while (!bytes.empty()) {
    const std::size_t size = std::min(bytes.size(), 1 + (stride >> (step++ % 8)) % 97);
    reader.feed(bytes.substr(0, size));
    bytes.remove_prefix(size);
    while (auto report = reader.next()) out.push_back(summary(*report));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto report = tarnwick::gpsd_reports::parse_report(bytes)) summary(*report);
  Reader whole;
  whole.feed(bytes);
  std::vector<std::string> expected;
  while (auto report = whole.next()) expected.push_back(summary(*report));
  const std::size_t stride = size > 0 ? data[0] * 131u + size : 1;
  if (read(bytes, stride) != expected) std::abort();
  if (read(bytes, 0) != expected) std::abort();  // byte by byte
  return 0;
}
