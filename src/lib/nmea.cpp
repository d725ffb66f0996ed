/*
 * Parsing, framing and reading yield no sentence for any input, and fed bytes are not kept.
 */
#include "lib/nmea.h"

namespace tarnwick::nmea {
std::optional<Sentence> parse_sentence(std::string_view) { return std::nullopt; }
void Framer::feed(std::string_view) {}
std::optional<Sentence> Framer::next() { return std::nullopt; }
// Holds the source by reference, so the source must outlive the reader.
Reader::Reader(ByteSource& source, std::chrono::milliseconds timeout)
    : source_(source), timeout_(timeout) {}
std::optional<Sentence> Reader::read() { return std::nullopt; }
}  // namespace tarnwick::nmea
