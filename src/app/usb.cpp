#include "app/usb.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWidget>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app/intercom.h"
#include "app/window.h"
#include "lib/content.h"
#include "lib/nmea.h"

namespace tarnwick::usb {
namespace {

const QString prompt = QStringLiteral("[Select port]");
constexpr std::chrono::milliseconds read_timeout = std::chrono::seconds(3);
constexpr int dropdown_characters = 40;

// A failing serial port, with the serial layer's own description of it.
class SerialFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The reader's bytes, straight from an open port: each read blocks on the port.
class SerialSource final : public nmea::ByteSource {
 public:
  explicit SerialSource(QSerialPort& port) : port_(port) {}

  std::size_t read_some(char* buffer, std::size_t size,
                        std::chrono::milliseconds timeout) override {
    if (port_.bytesAvailable() == 0 && !port_.waitForReadyRead(static_cast<int>(timeout.count()))) {
      // A quiet line lets the wait run out; a hang-up (the receiver unplugged)
      // or an I/O error ends it at once with a read error.
      const QSerialPort::SerialPortError error = port_.error();
      if (error == QSerialPort::TimeoutError || error == QSerialPort::NoError) {
        port_.clearError();
        return 0;
      }
      throw SerialFailure(port_.errorString().toStdString());
    }
    const qint64 count = port_.read(buffer, static_cast<qint64>(size));
    if (count < 0) throw SerialFailure(port_.errorString().toStdString());
    return static_cast<std::size_t>(count);
  }

 private:
  QSerialPort& port_;
};

bool has_fix(const nmea::Sentence& sentence) {
  return sentence.latitude && sentence.longitude && sentence.time && sentence.date;
}

void install_fix(const nmea::Sentence& s, Intercom& intercom) {
  content::replace(content::position_document(*s.latitude, *s.longitude, *s.date, *s.time));
  intercom.put("LocationUpdate",
               Location{*s.latitude, *s.longitude, content::fix_description(*s.date, *s.time)});
}

// Returns only by throwing SerialFailure.
[[noreturn]] void read_fixes(QSerialPort& port, Intercom& intercom) {
  SerialSource source(port);
  nmea::Reader reader(source, read_timeout);
  while (true) {
    const std::optional<nmea::Sentence> sentence = reader.read();
    if (sentence && has_fix(*sentence)) install_fix(*sentence, intercom);
  }
}

void report_failure(const std::string& port, const std::string& error, Intercom& intercom) {
  intercom.put("Disconnected", port);
  report_error("Error reading from port " + port + ": " + error);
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

// Read-only, and wide enough for 40 average characters of its font whatever the
// entries: a long description is cut short rather than widening the window.
QComboBox* make_dropdown() {
  auto* dropdown = new QComboBox;
  dropdown->setObjectName("dropdown");
  dropdown->setEditable(false);
  QStyleOptionComboBox option;
  option.initFrom(dropdown);
  const QFontMetrics metrics = dropdown->fontMetrics();
  const QSize text(metrics.averageCharWidth() * dropdown_characters, metrics.height());
  dropdown->setFixedWidth(
      dropdown->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, dropdown).width());
  return dropdown;
}

}  // namespace

void update_dropdown(QComboBox* dropdown) {
  dropdown->clear();
  dropdown->addItem(prompt);
  for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
    // The system location (/dev/ttyUSB0) is the name that opening the port takes.
    dropdown->addItem(port.systemLocation() + QStringLiteral(": ") + port.description());
  }
  dropdown->setCurrentIndex(0);
}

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
  QComboBox* dropdown = make_dropdown();
  update_dropdown(dropdown);
  add_widget(window, dropdown);
  auto* refresh = new QPushButton("Refresh device list");
  refresh->setObjectName("refresh");
  add_widget(window, refresh);

  const auto new_data = [=](const std::string& purpose, const MessageContent& content) {
    if (purpose == "LocationUpdate") {
      updated->setText("Last updated: " + QString::fromStdString(std::get<Location>(content).time));
    } else if (purpose == "Connected") {
      status->setText("Connected to " + dropdown->currentText());
      dropdown->hide();
      refresh->hide();
    } else if (purpose == "Disconnected") {
      status->setText("Not connected");
      update_dropdown(dropdown);
      dropdown->show();
      refresh->show();
    }
  };
  auto* intercom = new Intercom(window, new_data);

  const auto selected = [=](int index) {
    const QString device = device_of(dropdown->itemText(index));
    if (device.startsWith('[')) return;  // the prompt
    intercom->clear();                   // whatever an earlier worker left undelivered
    run(device.toStdString(), *intercom);
  };
  const auto refresh_clicked = [=] { update_dropdown(dropdown); };
  // `activated` comes from the user's picks only, not from update_dropdown.
  QObject::connect(dropdown, &QComboBox::activated, selected);
  QObject::connect(refresh, &QPushButton::clicked, refresh_clicked);

  try_icon(window);
  window->show();
  QApplication::exec();
}

void run(const std::string& port, Intercom& intercom) {
  std::thread(main, port, std::ref(intercom)).detach();
}

void main(const std::string& port, Intercom& intercom) {
  // The port watches its descriptor with a socket notifier, which needs an
  // event dispatcher on this thread: an event loop object sets one up. The
  // loop never runs; the reads block on the port.
  const QEventLoop dispatcher;
  QSerialPort serial(QString::fromStdString(port));
  if (!serial.open(QIODevice::ReadOnly)) {
    report_failure(port, serial.errorString().toStdString(), intercom);
    return;
  }
  intercom.put("Connected", port);
  try {
    read_fixes(serial, intercom);
  } catch (const SerialFailure& failure) {
    serial.close();
    report_failure(port, failure.what(), intercom);
  }
}

}  // namespace tarnwick::usb
