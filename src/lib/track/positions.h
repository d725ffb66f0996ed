#pragma once
// Where every source hands in a position: it becomes the current document,
// and it joins the track and, while one is made, the record.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "lib/documents/position.h"
#include "lib/track/gpx_recorder.h"

namespace tarnwick::positions {

// A receiver's fix or a tracking app's report: the current document becomes
// its placemark. `elevation` in metres, "" where the source gives none.
void install(const Position& position, std::string_view elevation = {});

// A companion app's document, served as it is, whatever it holds; the
// coordinates of its Point, if it has one, join the track, dated `arrival`.
void install_document(std::string document, std::chrono::system_clock::time_point arrival =
                                                std::chrono::system_clock::now());

// The source changed or went away: the next position starts a new line.
void break_line();

// From now on positions go into `recorder` too; nothing (a null one) stops that.
void record_to(std::shared_ptr<track::Recorder> recorder);

}  // namespace tarnwick::positions
