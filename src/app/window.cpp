#include "app/window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QWidget>

#include "app/fix_path.h"
#include "app/intercom.h"

namespace tarnwick {
namespace {

// Process-wide channel for error boxes that background threads ask for. It
// lives as long as the process: threads may still report while it ends.
Intercom* error_channel = nullptr;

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
  box->show();
}

// The program's windows read on the accessibility bus as windows, as a main
// window or a dialog does, rather than as a plain widget's nameless filler.
QAccessibleInterface* window_accessible(const QString& class_name, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (class_name != QLatin1String("QWidget") || !widget || widget->windowType() != Qt::Window)
    return nullptr;
  return new QAccessibleWidget(widget, QAccessible::Window);
}

}  // namespace

QWidget* make_window() {
  [[maybe_unused]] static const bool accessible_windows =
      (QAccessible::installFactory(window_accessible), true);
  auto* window = new QWidget;
  window->setWindowTitle("Tarnwick");
  auto* layout = new QVBoxLayout(window);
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
