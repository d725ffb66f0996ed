/*
 * Rounds lengths to multiples of the smallest logical step that lands on whole device pixels, and
 * sizes a window so that its contents plus any frame drawn inside its buffer come to such a
 * multiple.
 */
#include "app/windows/pixel_grid.h"

#include <QGuiApplication>
#include <QMargins>
#include <QWidget>
#include <QWindow>
#include <cmath>

namespace tarnwick::pixel_grid {

int step(double ratio) {
  constexpr int largest = 120;
  // Written as a negation so that NaN also ends here.
  if (!(ratio > 0)) return 1;
  for (int n = 1; n <= largest; ++n) {
    const double device = ratio * n;
    if (std::abs(device - std::round(device)) < 1e-6) return n;
  }
  return 1;
}

int floor(int logical, double ratio) { return logical / step(ratio) * step(ratio); }

int ceil(int logical, double ratio) {
  const int n = step(ratio);
  return (logical + n - 1) / n * n;
}

double ratio_of(const QWidget* widget) {
  const QWidget* top = widget->window();
  if (const QWindow* window = top->windowHandle()) return window->devicePixelRatio();
  return top->devicePixelRatioF();
}

namespace {

QMargins drawn_frame(const QWidget* window) {
  const QWindow* handle = window->windowHandle();
  if (!handle || !QGuiApplication::platformName().startsWith("wayland")) return {};
  return handle->frameMargins();
}

}  // namespace

QSize window_size(const QWidget* window, QSize contents) {
  const double ratio = ratio_of(window);
  const QMargins frame = drawn_frame(window);
  const int across = frame.left() + frame.right();
  const int down = frame.top() + frame.bottom();
  // The frame is rounded in, then taken off: at 1.25, contents 301 wide with 10 of frame make 311,
  // up to 312, so 302.
  return {ceil(across + contents.width(), ratio) - across,
          ceil(down + contents.height(), ratio) - down};
}

}  // namespace tarnwick::pixel_grid
