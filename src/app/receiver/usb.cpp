#include "app/receiver/usb.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QWidget>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <poll.h>
#include <unistd.h>

#include "app/receiver/fix_delivery.h"
#include "app/receiver/picks.h"
#include "app/receiver/port_list.h"
#include "app/receiver/serial_ports.h"
#include "app/receiver/shared_sources.h"
#include "app/startup/background.h"
#include "app/track/record_control.h"
#include "app/windows/intercom.h"
#include "app/windows/window.h"
#include "lib/receiver/port_holders.h"
#include "lib/receiver/reader.h"
#include "lib/track/positions.h"

namespace tarnwick::usb {
namespace {

const QString prompt = QStringLiteral("[Select port]");
constexpr std::chrono::milliseconds read_timeout = std::chrono::seconds(3);
// How long a write waits for a line that takes no more bytes before it gives up.
constexpr int write_wait_ms = 500;

// A failing serial port, with the serial layer's own description of it.
class SerialFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The program is ending: the worker closes its port and goes, reporting nothing.
struct Ending {};

// The bytes of an open port: each read blocks on the port, and on the
// program's end, which stops it at once.
class PortInput {
 public:
  explicit PortInput(QSerialPort& port) : port_(port), input_(static_cast<int>(port.handle())) {}

  // Some bytes, or 0 once `timeout` has passed without any. Throws
  // SerialFailure when the port fails, Ending when the program ends.
  std::size_t read_some(char* buffer, std::size_t size, std::chrono::milliseconds timeout) {
    if (port_.bytesAvailable() == 0) {
      bool hung_up = false;
      switch (input_.wait(timeout)) {
        case serial_ports::Ready::ending:
          throw Ending{};
        case serial_ports::Ready::timed_out:
          return 0;
        case serial_ports::Ready::hung_up:
          hung_up = true;
          break;
        case serial_ports::Ready::input:
          break;
      }
      // The bytes go straight from the descriptor (the port opens it
      // non-blocking) into the caller's buffer: one call per arrival, where
      // the port's own wait would poll again and copy through its buffer.
      // What a line that hangs up still holds is taken first.
      const ssize_t count = ::read(static_cast<int>(port_.handle()), buffer, size);
      if (count > 0) return static_cast<std::size_t>(count);
      const int error = count < 0 ? errno : 0;
      if (count < 0 && (error == EAGAIN || error == EINTR) && !hung_up) return 0;
      // Readable, yet no bytes: end of file, which a terminal gives once its
      // line has hung up, or an error. Either ends the worker; going round
      // again would find the line ready at once, for ever.
      take_in_or_fail(error);
    }
    const qint64 count = port_.read(buffer, static_cast<qint64>(size));
    if (count < 0) throw SerialFailure(port_.errorString().toStdString());
    return static_cast<std::size_t>(count);
  }

 private:
  // The line is gone (`error` is the read's errno, 0 for end of file), unless
  // the port's own read, which no longer blocks, takes bytes into its buffer.
  // The failure is told in the serial layer's words where it has any, else in
  // the system's: a hung-up terminal answers every call with EIO.
  void take_in_or_fail(int error) {
    const int line_error = error == 0 || error == EAGAIN ? EIO : error;
    // Qt before 6.7.1 takes a read of no bytes for an error and describes it
    // by whatever errno holds; later ones take it for no error at all.
    errno = line_error;
    if (port_.waitForReadyRead(0)) return;
    const QSerialPort::SerialPortError found = port_.error();
    if (found != QSerialPort::TimeoutError && found != QSerialPort::NoError)
      throw SerialFailure(port_.errorString().toStdString());
    throw SerialFailure(std::generic_category().message(line_error));
  }

  QSerialPort& port_;
  serial_ports::InputWait input_;
};

// The bytes still to be read were sent at the old speed: they go with it.
void change_speed(QSerialPort& port, std::int32_t speed) {
  // A speed the port refuses leaves it as it was, until the next is tried;
  // the refusal must not stand as the port's error.
  if (!port.setBaudRate(speed)) port.clearError();
  port.clear(QSerialPort::Input);
}

// Writes `bytes` straight to the descriptor, which the port opened
// non-blocking (the port's own write needs an event loop). A line that takes
// no more, or fails, is left as it is: the reads tell a failed line.
void write_to(QSerialPort& port, std::string_view bytes) {
  const int fd = static_cast<int>(port.handle());
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    pollfd output{fd, POLLOUT, 0};
    if (count < 0 && errno == EAGAIN && ::poll(&output, 1, write_wait_ms) > 0) continue;
    return;
  }
}

// Returns only by throwing SerialFailure or Ending.
[[noreturn]] void read_fixes(QSerialPort& port, Intercom& intercom) {
  PortInput input(port);
  // A port opened read-only is never written to.
  receiver::Reader reader({.writable = port.isWritable(), .hunts_speed = true});
  char buffer[1024];
  while (true) {
    const std::size_t count = input.read_some(buffer, sizeof buffer, read_timeout);
    const receiver::Step step = reader.read(std::string_view(buffer, count), port.baudRate(),
                                            std::chrono::steady_clock::now());
    for (const Position& fix : step.fixes) fix_delivery::install_fix(fix, intercom);
    write_to(port, step.to_write);
    if (step.speed) change_speed(port, *step.speed);
  }
}

void report_failure(const std::string& port, const std::string& error, Intercom& intercom) {
  intercom.put("Disconnected", port);
  report_error("Error reading from port " + port + ": " + error);
}

// Opened for writing too, to ask a receiver that speaks a binary protocol for
// NMEA; a port that its user may only read is read all the same.
bool open_port(QSerialPort& serial, const std::string& port) {
  if (serial.open(QIODevice::ReadWrite)) return true;
  if (serial.error() != QSerialPort::PermissionError || ::access(port.c_str(), R_OK) != 0 ||
      ::access(port.c_str(), W_OK) == 0)
    return false;
  serial.clearError();
  return serial.open(QIODevice::ReadOnly);
}

// The serial layer's words for a port that would not open; for one that is
// busy (the layer tells it from a refusal only by its words), what holds it,
// where the system lets this user see it.
std::string open_failure(const QSerialPort& serial, const std::string& port) {
  std::string error = serial.errorString().toStdString();
  if (serial.error() != QSerialPort::PermissionError || ::access(port.c_str(), R_OK | W_OK) != 0)
    return error;
  const std::string holders = port_holders::describe(port);
  return holders.empty() ? error : error + "; " + holders + shared_sources::gpsd_hint(holders);
}

// The device name of a list entry: its text up to the first ": ".
QString device_of(const QString& entry) {
  const qsizetype colon = entry.indexOf(QStringLiteral(": "));
  return colon < 0 ? entry : entry.left(colon);
}

QLabel* plain_label(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);  // it shows port names and descriptions
  return label;
}

// Refills the port list: "[Select port]", then "{device}: {description}" for
// each serial port the system reports, with the prompt selected.
void update_dropdown(QComboBox* dropdown) {
  dropdown->clear();
  dropdown->addItem(prompt);
  for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
    // The system location (/dev/ttyUSB0) is the name that opening the port takes.
    dropdown->addItem(port.systemLocation() + QStringLiteral(": ") + port.description());
  }
  shared_sources::add_entries(dropdown);
  dropdown->setCurrentIndex(0);
}

// The worker's body, on the thread run starts.
void main(const std::string& port, Intercom& intercom) {
  // The port watches its descriptor with a socket notifier, which needs an
  // event dispatcher on this thread: an event loop object sets one up. The
  // loop never runs; the reads block on the port.
  const QEventLoop dispatcher;
  // Taken before the port opens and given back after it is closed (the port
  // is destroyed first).
  const serial_ports::Hold hold;
  if (!hold) return;  // the program is ending: leave the port alone
  QSerialPort serial(QString::fromStdString(port));
  if (!open_port(serial, port)) {
    report_failure(port, open_failure(serial, port), intercom);
    return;
  }
  intercom.put("Connected", port);
  positions::break_line();  // a new port, or the same one again: a new line
  try {
    read_fixes(serial, intercom);
  } catch (const SerialFailure& failure) {
    serial.close();
    report_failure(port, failure.what(), intercom);
  } catch (const Ending&) {
    serial.close();  // removes the port's lock file
  }
}

}  // namespace

void run_ui() {
  // The window and its channel are never freed: a worker may still put a
  // message on the channel until the process ends.
  QWidget* window = make_window();
  QLabel* status = plain_label("Not connected");
  status->setObjectName("status");
  add_widget(window, status);
  QLabel* updated = plain_label("Waiting for location");
  updated->setObjectName("updated");
  add_widget(window, updated);
  auto* dropdown = new PortList;
  dropdown->setObjectName("dropdown");
  update_dropdown(dropdown);
  add_widget(window, dropdown);
  auto* refresh = new QPushButton("Refresh device list");
  refresh->setObjectName("refresh");
  add_widget(window, refresh);
  record_control::add_to(window);

  // The entry of the last pick: the keys may have moved the shown one since.
  const auto picked = std::make_shared<QString>();
  const auto new_data = [=](const std::string& purpose, const MessageContent& content) {
    if (purpose == "LocationUpdate") {
      updated->setText("Last updated: " + QString::fromStdString(std::get<Location>(content).time));
    } else if (purpose == "Connected") {
      status->setText("Connected to " + *picked);
      dropdown->hide();
      refresh->hide();
      // Not on the hidden list or button: the keyboard, and a screen reader
      // that follows it, are on the connection.
      status->setFocus();
    } else if (purpose == "Disconnected") {
      status->setText("Not connected");
      update_dropdown(dropdown);
      dropdown->show();
      refresh->show();
      dropdown->setFocus();
    } else if (purpose == "Waiting") {  // a source that is tried again: another may be picked
      status->setText(QString::fromStdString(text_of(content)));
      if (dropdown->isHidden()) {
        update_dropdown(dropdown);
        dropdown->show();
        refresh->show();
        dropdown->setFocus();
      }
    }
  };
  auto* intercom = new Intercom(window, new_data);

  const auto selected = [=](int index) {
    const QString device = device_of(dropdown->itemText(index));
    if (device.startsWith('[')) return;  // the prompt
    if (shared_sources::offers(dropdown->itemText(index))) {
      if (auto shown = shared_sources::start(dropdown->itemText(index), window, *intercom)) {
        *picked = *shown;
      } else {
        dropdown->setCurrentIndex(0);  // the user cancelled: nothing was picked
      }
      return;
    }
    *picked = dropdown->itemText(index);
    picks::next();      // a worker that keeps trying another source ends
    intercom->clear();  // whatever an earlier worker left undelivered
    run(device.toStdString(), *intercom);
  };
  const auto refresh_clicked = [=] { update_dropdown(dropdown); };
  dropdown->on_pick(selected);
  QObject::connect(refresh, &QPushButton::clicked, refresh_clicked);

  try_icon(window);
  window->show();
  QApplication::exec();
  // The process ends next, without waiting for the workers: have them close
  // their ports first, or the ports' lock files would outlive it.
  serial_ports::close_all(serial_ports::end_wait);
}

void run(const std::string& port, Intercom& intercom) {
  // Taken here, on the UI thread, so that a window closed before the thread
  // has started still waits for it to leave the port alone.
  auto hold = std::make_unique<serial_ports::Hold>();
  start_background("the reader of " + port,
                   [port, &intercom, hold = std::move(hold)] { main(port, intercom); });
}

}  // namespace tarnwick::usb
