#include "app/windows/window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <utility>
#include <vector>

#include "app/startup/fix_path.h"
#include "app/windows/intercom.h"
#include "app/windows/pixel_grid.h"

namespace tarnwick {
namespace {

// Process-wide channel for error boxes that background threads ask for. It
// lives as long as the process: threads may still report while it ends.
Intercom* error_channel = nullptr;

// The program's windows read on the accessibility bus as windows, as a main
// window or a dialog does, rather than as a plain widget's nameless filler.
QAccessibleInterface* window_accessible(const QString& class_name, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (class_name != QLatin1String("QWidget") || !widget || widget->windowType() != Qt::Window)
    return nullptr;
  return new QAccessibleWidget(widget, QAccessible::Window);
}

// Widgets stacked top to bottom on whole device pixels of the window's ratio:
// the window's buffer is a whole number of them, so that the compositor
// shows it as it is instead of resampling it, and every widget starts on one,
// so that an image in it lands pixel for pixel. At 125 % that takes sizes in
// steps of 4 logical pixels, at 150 % in steps of 2.
class DevicePixelLayout : public QVBoxLayout {
 public:
  using QVBoxLayout::QVBoxLayout;

  QSize sizeHint() const override {
    return pixel_grid::window_size(parentWidget(), QVBoxLayout::sizeHint());
  }
  QSize minimumSize() const override {
    return pixel_grid::window_size(parentWidget(), QVBoxLayout::minimumSize());
  }

  // The widgets are placed from the contents' corner, a whole device pixel
  // of the window's buffer.
  void setGeometry(const QRect& rect) override {
    QVBoxLayout::setGeometry(rect);
    const double ratio = pixel_grid::ratio_of(parentWidget());
    for (int i = 0; i < count(); ++i) {
      QWidget* widget = itemAt(i)->widget();
      if (!widget) continue;
      const QPoint at = widget->pos();
      widget->move(pixel_grid::floor(at.x(), ratio), pixel_grid::floor(at.y(), ratio));
    }
  }
};

// Calls its actions, and lays the window out again, whenever the window's
// device-pixel ratio or its screen's resolution may have changed: when it is
// shown (Qt may have built it at its screen's ratio before the compositor's
// fractional scale arrived), when it moves to another screen, when that
// screen changes, and, from Qt 6.6, on every change of the ratio (the user's
// change of scale too).
class RatioWatch : public QObject {
 public:
  explicit RatioWatch(QWidget* window) : QObject(window), window_(window) {
    window->installEventFilter(this);
  }

  void add(std::function<void()> action) { actions_.push_back(std::move(action)); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    switch (event->type()) {
      case QEvent::Show:
        watch_screen();
        changed();
        break;
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
      case QEvent::DevicePixelRatioChange:
        changed();
        break;
#endif
      default:
        break;
    }
    return false;
  }

 private:
  // The window's screen, and that screen's resolution and size: on Wayland
  // the screen's new geometry may come after the window's new ratio.
  void watch_screen() {
    QWindow* handle = window_->windowHandle();
    if (!handle || handle == watched_) return;
    watched_ = handle;
    connect(handle, &QWindow::screenChanged, this, [this](QScreen* screen) {
      watch(screen);
      changed();
    });
    watch(handle->screen());
  }

  void watch(QScreen* screen) {
    for (const auto& connection : screen_connections_) disconnect(connection);
    screen_connections_.clear();
    if (!screen) return;
    const auto again = [this] { changed(); };
    screen_connections_ = {connect(screen, &QScreen::geometryChanged, this, again),
                           connect(screen, &QScreen::physicalDotsPerInchChanged, this, again),
                           connect(screen, &QScreen::logicalDotsPerInchChanged, this, again)};
  }

  // Laid out again at once, not on the next turn of the event loop: the
  // window's first frame may follow the ratio's change in the same turn, and
  // a compositor may keep the size of the first frame it was shown.
  void changed() {
    for (const auto& action : actions_) action();
    QLayout* layout = window_->layout();
    layout->invalidate();
    layout->activate();
  }

  QWidget* window_;
  QWindow* watched_ = nullptr;
  std::vector<QMetaObject::Connection> screen_connections_;
  std::vector<std::function<void()>> actions_;
};

// Keeps a window that the user cannot resize at the size it asks for. A
// compositor may configure such a window to another size (KWin sends the size
// of the window's first frame again, after that frame's ratio has changed),
// and Qt's Wayland plugin takes a configured size as it comes, past the
// window's minimum and maximum: the window then asks for its own size again,
// once the configure is through.
class SizeKeeper : public QObject {
 public:
  explicit SizeKeeper(QWidget* window) : QObject(window), window_(window) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Resize && !pending_ && !at_asked_size()) {
      pending_ = true;
      const auto restore_later = [this] { restore(); };
      QMetaObject::invokeMethod(this, restore_later, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  bool at_asked_size() const {
    return window_->minimumSize() != window_->maximumSize() ||
           window_->size() == window_->maximumSize();
  }

  void restore() {
    pending_ = false;
    if (!at_asked_size()) window_->resize(window_->maximumSize());
  }

  QWidget* window_;
  bool pending_ = false;
};

// The error box, which sizes itself when shown, at its size enlarged to the
// pixel grid of its ratio, as the program's own windows are.
class BoxOnGrid : public QObject {
 public:
  explicit BoxOnGrid(QMessageBox* box) : QObject(box), box_(box) { box->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != box_) return false;
    const auto fit_later = [this] { fit(); };
    if (event->type() == QEvent::Show)  // after the box has taken its size
      QMetaObject::invokeMethod(this, fit_later, Qt::QueuedConnection);
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    if (event->type() == QEvent::DevicePixelRatioChange) fit();
#endif
    return false;
  }

 private:
  void fit() {
    if (natural_.isEmpty()) natural_ = box_->size();
    box_->setFixedSize(pixel_grid::window_size(box_, natural_));
  }

  QMessageBox* box_;
  QSize natural_;
};

void keep_on_grid(QMessageBox* box) {
  new BoxOnGrid(box);
  new SizeKeeper(box);
}

QWidget* open_window() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && !widget->inherits("QMessageBox")) return widget;
  return nullptr;
}

void show_error_box(const std::string& text) {
  auto* box = new QMessageBox(QMessageBox::Critical, "Tarnwick Error", QString::fromStdString(text),
                              QMessageBox::Ok, open_window());
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(box->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
  keep_on_grid(box);
  box->show();
}

RatioWatch* ratio_watch(QWidget* window) {
  for (QObject* child : window->children())
    if (auto* watch = dynamic_cast<RatioWatch*>(child)) return watch;
  return nullptr;
}

}  // namespace

QWidget* make_window() {
  [[maybe_unused]] static const bool accessible_windows =
      (QAccessible::installFactory(window_accessible), true);
  auto* window = new QWidget;
  window->setWindowTitle("Tarnwick");
  new RatioWatch(window);
  new SizeKeeper(window);
  auto* layout = new DevicePixelLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Minimum and maximum size follow the contents: not resizable by the user,
  // and it shrinks or grows as widgets are hidden or shown.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  return window;
}

void add_widget(QWidget* window, QWidget* widget) {
  static_cast<QVBoxLayout*>(window->layout())->addWidget(widget, 0, Qt::AlignHCenter);
}

void on_ratio_change(QWidget* window, std::function<void()> action) {
  ratio_watch(window)->add(std::move(action));
}

void try_icon(QWidget* window) {
  const QIcon icon(QString::fromStdString(fix_path("icon.ico")));
  // A missing or unreadable file gives an icon without sizes: carry on without.
  if (!icon.availableSizes().isEmpty()) window->setWindowIcon(icon);
}

void install_error_channel() {
  if (!error_channel)
    error_channel = new Intercom(qApp, [](const std::string&, const MessageContent& content) {
      show_error_box(text_of(content));
    });
}

void report_error(std::string text) { error_channel->put("Error", std::move(text)); }

}  // namespace tarnwick
