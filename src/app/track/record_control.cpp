#include "app/track/record_control.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <memory>
#include <string>
#include <variant>

#include "app/windows/window.h"
#include "lib/track/gpx_recorder.h"
#include "lib/track/positions.h"

namespace tarnwick::record_control {
namespace {

const QString record_text = QStringLiteral("Record track\u2026");
const QString stop_text = QStringLiteral("Stop recording");

// "Tarnwick 2026-12-18 14-05.gpx" in the user's documents folder (the home
// folder where there is none).
QString default_path() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
  const QString name = QDateTime::currentDateTime().toString("'Tarnwick 'yyyy-MM-dd HH-mm'.gpx'");
  return QDir(folder).filePath(name);
}

// Lives as long as its window. Its recorder's writer thread never touches it:
// a failure comes to the UI thread as a queued call, and the writer has ended
// before this object goes.
class Control : public QObject {
 public:
  Control(QWidget* window, QPushButton* button, QLabel* status)
      : QObject(window), window_(window), button_(button), status_(status) {
    connect(button_, &QPushButton::clicked, this, [this] { clicked(); });
    // The window's end ends the file properly, whichever way the program ends.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { stop("Track saved to "); });
  }
  ~Control() override { stop({}); }

 private:
  void clicked() {
    if (recorder_) return stop("Track saved to ");
    const QString path = QFileDialog::getSaveFileName(window_, "Record track", default_path(),
                                                      "GPX files (*.gpx);;All files (*)");
    if (path.isEmpty()) return;  // the user thought better of it
    start(path.toStdString());
  }

  void start(const std::string& path) {
    QPointer<Control> self(this);
    auto started = track::Recorder::start(path, [self](const std::string& message) {
      // The writer thread: only the thread-safe ways to the UI.
      report_error(message);
      QMetaObject::invokeMethod(
          qApp,
          [self] {
            if (self) self->stop("Recording stopped; what was recorded is in ");
          },
          Qt::QueuedConnection);
    });
    if (auto* refused = std::get_if<std::string>(&started)) {
      report_error(*refused);
      return;
    }
    recorder_ = std::get<std::shared_ptr<track::Recorder>>(std::move(started));
    positions::record_to(recorder_);
    show_state("Recording the track to ", stop_text, stop_text);
  }

  // Ends the record, if one is made; `said` leads the status line then.
  void stop(const QString& said) {
    if (!recorder_) return;
    positions::record_to(nullptr);
    recorder_->stop();
    const std::string path = recorder_->path();
    recorder_.reset();
    if (said.isEmpty()) return;  // the window is going
    status_->setText(said + QString::fromStdString(path));
    button_->setText(record_text);
    button_->setAccessibleName(record_text);
  }

  void show_state(const QString& said, const QString& button, const QString& name) {
    status_->setText(said + QString::fromStdString(recorder_->path()));
    status_->show();
    button_->setText(button);
    button_->setAccessibleName(name);
  }

  QWidget* window_;
  QPushButton* button_;
  QLabel* status_;
  std::shared_ptr<track::Recorder> recorder_;
};

}  // namespace

void add_to(QWidget* window) {
  auto* button = new QPushButton(record_text);
  button->setObjectName("record");
  button->setAccessibleName(record_text);
  add_widget(window, button);
  auto* status = new QLabel;
  status->setObjectName("recording");
  status->setTextFormat(Qt::PlainText);  // it shows a path
  status->hide();
  add_widget(window, status);
  new Control(window, button, status);
}

}  // namespace tarnwick::record_control
