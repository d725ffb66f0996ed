#pragma once
// Logical lengths that are whole device pixels at a window's device-pixel ratio.
// At a fractional ratio (1.25, 1.5) a logical pixel is no whole number of
// device pixels; a window, or an image in it, that ends between two device
// pixels is resampled, and its sharp edges turn grey.

#include <QSize>

class QWidget;

namespace tarnwick::pixel_grid {

// The smallest number of logical pixels that make a whole number of device
// pixels at `ratio`: 1 at whole ratios, 4 at 1.25, 2 at 1.5. Wayland's
// fractional scales are multiples of 1/120, so it is never more than 120.
int step(double ratio);

// Multiples of step(ratio) at or below, and at or above, `logical` (>= 0).
int floor(int logical, double ratio);
int ceil(int logical, double ratio);

// The device-pixel ratio of the window that `widget` is in: its own window's
// where it has one (on Wayland the fractional scale the compositor sent it),
// else the one Qt will give it, its screen's.
double ratio_of(const QWidget* widget);

// The size of a top-level window whose contents take `contents`, enlarged to
// the fewest logical pixels that make its buffer whole device pixels at its
// ratio. On Wayland that buffer holds the decoration that Qt draws around the
// contents (on X11 the frame is the window manager's, outside it); the
// contents are painted from a whole device pixel of it.
QSize window_size(const QWidget* window, QSize contents);

}  // namespace tarnwick::pixel_grid
