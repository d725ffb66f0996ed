#pragma once
// Start-up: the source chooser, and the dispatch to the chosen source.

#include <string>

namespace tarnwick {

// The chooser's result: "", "usb" or "mobile". Touched on the UI thread only.
extern std::string mode;

// Builds and runs the source chooser, starts the feed and hands the UI thread to
// the chosen source's window. Returns the process's exit status once that window
// (or the chooser, closed without a choice) is gone.
int run(int argc, char** argv);

void _usb_clicked();
void _mobile_clicked();

}  // namespace tarnwick
