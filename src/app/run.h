#pragma once
// Start-up: the source chooser, and the set-up that every window shares.

#include <string>

class QString;
class QVBoxLayout;
class QWidget;

namespace tarnwick {

// The chooser's result: "", "usb" or "mobile". Touched on the UI thread only.
extern std::string mode;

// Builds and runs the source chooser, starts the feed and hands the UI thread to
// the chosen source's window. Returns the process's exit status once that window
// (or the chooser, closed without a choice) is gone.
int run(int argc, char** argv);

void _usb_clicked();
void _mobile_clicked();

// A new top-level window with the program's class name and title, whose widgets
// stack top to bottom, centred at their natural size, and which the user cannot
// resize: it follows its contents when a widget is hidden or shown.
QWidget* make_window();
// Adds a widget to a window made by make_window.
void add_widget(QWidget* window, QWidget* widget);
// Tries the window icon from fix_path("icon.ico"); a refused icon is ignored.
void try_icon(QWidget* window);

// Any thread: the UI thread raises the modal "Tarnwick Error" box over the
// program's open window. Needs install_error_channel on the UI thread first.
void report_error(std::string text);
void install_error_channel();

}  // namespace tarnwick
