#pragma once
// What every window of the program shares: the set-up of a top-level window,
// and the error box that background threads ask the UI thread for.

#include <functional>
#include <string>

class QWidget;

namespace tarnwick {

// A new top-level window with the program's class name and title, whose widgets
// stack top to bottom, centred at their natural size, and which the user cannot
// resize: it follows its contents when a widget is hidden or shown. Its size
// and its widgets' places are whole device pixels at its device-pixel ratio,
// from its first frame on, and it keeps the size it asks for when the
// compositor configures another.
QWidget* make_window();
// Adds a widget to a window made by make_window.
void add_widget(QWidget* window, QWidget* widget);
// Has `action` run whenever the device-pixel ratio of a window made by
// make_window may have changed (shown, moved to another screen, rescaled),
// before the window is laid out again: for whatever is drawn for that ratio.
void on_ratio_change(QWidget* window, std::function<void()> action);
// Tries the window icon from fix_path("icon.ico"); a refused icon is ignored.
void try_icon(QWidget* window);

// Any thread: the UI thread raises the modal "Tarnwick Error" box over the
// program's open window, its size whole device pixels as a window's. Needs install_error_channel on
// the UI thread first.
void report_error(std::string text);
void install_error_channel();

}  // namespace tarnwick
