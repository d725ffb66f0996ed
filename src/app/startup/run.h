#pragma once
// Start-up: the source chooser, and the dispatch to the chosen source.

namespace tarnwick {

// Builds and runs the source chooser, starts the feed and hands the UI thread to
// the chosen source's window. Returns the process's exit status once that window
// (or the chooser, closed without a choice) is gone.
int run(int argc, char** argv);

}  // namespace tarnwick
