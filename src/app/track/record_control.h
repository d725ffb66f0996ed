#pragma once
// The "Record track…" control that each source window adds: it asks where to
// save, records every position into a GPX file, says that it records and
// where, and stops on a second press, on the window's end, or on a failed
// write (with the error box).

class QWidget;

namespace tarnwick::record_control {

// Adds the control's button and its status line to a window made by
// make_window, below what it holds.
void add_to(QWidget* window);

}  // namespace tarnwick::record_control
