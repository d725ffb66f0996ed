/*
 * A combo box whose width stays the same whatever it lists, and which reports a choice made in the
 * open list but not one stepped to by key or wheel while closed.
 */
#include "app/port_list.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWheelEvent>

namespace tarnwick {
namespace {

constexpr int width_in_characters = 40;

}  // namespace

PortList::PortList() {
  setEditable(false);
  QStyleOptionComboBox option;
  option.initFrom(this);
  const QFontMetrics metrics = fontMetrics();
  const QSize text(metrics.averageCharWidth() * width_in_characters, metrics.height());
  // The style adds its frame and arrow to the room for 40 average characters.
  setFixedWidth(style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, this).width());
  connect(this, &QComboBox::activated, this, [this](int index) {
    if (!browsing_ && picked_) picked_(index);
  });
}

void PortList::on_pick(std::function<void(int index)> picked) { picked_ = std::move(picked); }

// The open list takes its keys itself: Enter there is a pick, and never comes
// through here.
void PortList::keyPressEvent(QKeyEvent* event) {
  // The base class emits activated inside this call, so the flag must be up before it; the
  // rollback restores it on return.
  const QScopedValueRollback browsing(browsing_, true);
  QComboBox::keyPressEvent(event);
}

void PortList::wheelEvent(QWheelEvent* event) {
  const QScopedValueRollback browsing(browsing_, true);
  QComboBox::wheelEvent(event);
}

}  // namespace tarnwick
