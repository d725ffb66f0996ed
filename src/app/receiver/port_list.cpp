#include "app/receiver/port_list.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWheelEvent>

namespace tarnwick {
namespace {

constexpr int width_in_characters = 40;

// On the accessibility bus the list is named for what it is, and the entry it
// shows is its text, which a screen reader reads after the name; its one
// child is the list of entries, as a combo box's is. The toolkit's own combo
// box takes the shown entry for its name, and leaves a name to a label beside
// it, which this window shows none of.
class PortListAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit PortListAccessible(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return list()->currentText();
    return QAccessibleWidget::text(kind);
  }

  // The shown entry, as read-only text without a cursor or a selection.
  QString text(int start, int end) const override {
    return list()->currentText().mid(start, end - start);
  }
  int characterCount() const override { return static_cast<int>(list()->currentText().size()); }
  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* start, int* end) const override {
    *start = *end = 0;
    return {};
  }

  int childCount() const override { return 1; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && child->object() == list()->view() ? 0 : -1;
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    state.expanded = list()->view()->isVisible();
    return state;
  }
  QStringList actionNames() const override {
    return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name != showMenuAction()) return QAccessibleWidget::doAction(name);
    if (list()->view()->isVisible()) {
      list()->hidePopup();
    } else {
      list()->showPopup();
    }
  }

 private:
  QComboBox* list() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* port_list_accessible(const QString& class_name, QObject* object) {
  auto* list = dynamic_cast<PortList*>(object);
  return class_name == QLatin1String("QComboBox") && list ? new PortListAccessible(list) : nullptr;
}

}  // namespace

PortList::PortList() {
  [[maybe_unused]] static const bool accessible =
      (QAccessible::installFactory(port_list_accessible), true);
  setAccessibleName("Serial ports");
  setEditable(false);
  QStyleOptionComboBox option;
  option.initFrom(this);
  const QFontMetrics metrics = fontMetrics();
  const QSize text(metrics.averageCharWidth() * width_in_characters, metrics.height());
  setFixedWidth(style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, this).width());
  connect(this, &QComboBox::activated, this, [this](int index) {
    if (!browsing_ && picked_) picked_(index);
  });
}

void PortList::on_pick(std::function<void(int index)> picked) { picked_ = std::move(picked); }

// The open list takes its keys itself: Enter there is a pick, and never comes
// through here.
void PortList::keyPressEvent(QKeyEvent* event) {
  const QScopedValueRollback browsing(browsing_, true);
  QComboBox::keyPressEvent(event);
}

void PortList::wheelEvent(QWheelEvent* event) {
  const QScopedValueRollback browsing(browsing_, true);
  QComboBox::wheelEvent(event);
}

}  // namespace tarnwick
