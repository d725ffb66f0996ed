#pragma once
// The receiver window's list of serial ports.

#include <QComboBox>
#include <functional>

class QKeyEvent;
class QWheelEvent;

namespace tarnwick {

// A read-only drop-down list, 40 average characters of its font wide whatever
// its entries: a long description is cut short rather than widening the window.
//
// A pick is a choice made in the open list: a click on an entry, or Enter on
// the highlighted one. Keys and the wheel on the closed list move the shown
// entry, as the toolkit has them do, but pick nothing: every pick opens a
// port, and a keyboard user must be able to browse past the ports on the way
// to the one they want.
class PortList final : public QComboBox {
 public:
  PortList();
  // `picked` is called with the index of every pick.
  void on_pick(std::function<void(int index)> picked);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  std::function<void(int)> picked_;
  // While a key or the wheel moves the shown entry of the closed list: the
  // toolkit reports that as a pick too.
  bool browsing_ = false;
};

}  // namespace tarnwick
