/*
 * Builds a modal dialog, runs it, and hands back the source the user accepted. The radio buttons
 * choose the transport, which sets the note and whether the host can be edited. Start passes the
 * typed text through the network source check: a problem is shown in place and the dialog stays
 * open, while a valid source is kept for the caller and the entries are remembered for the next
 * call.
 */
#include "app/receiver/network_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tarnwick::network_dialog {
namespace {

using network_source::Transport;

const QString tcp_note = QStringLiteral(
    "Tarnwick connects to the server (a boat's Wi-Fi multiplexer, a phone's NMEA forwarder) "
    "and reads the sentences it sends. It sends nothing to it.");
const QString udp_note = QStringLiteral(
    "Tarnwick reads the sentences that come to this port on every network of this computer. "
    "Any device on the network can send to it. It sends nothing back.");

// What was last given, for the next time within this run.
struct Last {
  Transport transport = Transport::tcp;
  QString host;
  // Kept as the text of the field, not as a number, so that it goes back into the field just as it
  // was typed.
  QString port = QString::number(network_source::nmea_port);
};

// Created at the first call and kept until the program ends; nothing guards it, so it belongs to
// the thread that runs the dialogs.
Last& last() {
  static Last given;
  return given;
}

// The label has no parent yet: adding it to a layout of the dialog gives it its owner.
QLabel* plain_label(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

}  // namespace

std::optional<network_source::Source> ask(QWidget* window) {
  QDialog dialog(window);
  dialog.setWindowTitle("Tarnwick");
  dialog.setObjectName("network");
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(plain_label("NMEA from the network"));
  auto* tcp = new QRadioButton("Connect to a TCP server");
  auto* udp = new QRadioButton("Listen on a UDP port");
  layout->addWidget(tcp);
  layout->addWidget(udp);
  auto* form = new QFormLayout;
  auto* host = new QLineEdit(last().host);
  host->setAccessibleName("Host");
  host->setPlaceholderText("192.168.4.1");
  auto* port = new QLineEdit(last().port);
  port->setAccessibleName("Port");
  form->addRow("Host", host);
  form->addRow("Port", port);
  layout->addLayout(form);
  QLabel* note = plain_label({});
  note->setObjectName("note");
  layout->addWidget(note);
  QLabel* problem = plain_label({});
  problem->setObjectName("problem");
  problem->hide();
  layout->addWidget(problem);
  auto* buttons = new QDialogButtonBox;
  QPushButton* start = buttons->addButton("Start", QDialogButtonBox::AcceptRole);
  start->setDefault(true);
  buttons->addButton(QDialogButtonBox::Cancel);
  layout->addWidget(buttons);
  // The dialog follows its layout's size hint, so it grows when the problem label appears.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  dialog.setMinimumWidth(dialog.fontMetrics().averageCharWidth() * 50);
  // Wrapped text needs a settled width before its height can be known.
  note->setFixedWidth(dialog.fontMetrics().averageCharWidth() * 50);
  problem->setFixedWidth(note->width());

  const auto transport = [=] { return udp->isChecked() ? Transport::udp : Transport::tcp; };
  const auto shown = [=] {
    host->setEnabled(transport() == Transport::tcp);
    note->setText(transport() == Transport::tcp ? tcp_note : udp_note);
  };
  (last().transport == Transport::udp ? udp : tcp)->setChecked(true);
  // Called by hand because the button was checked before the signal was connected. The two buttons
  // exclude each other, so the toggled signal of one covers both directions.
  shown();
  QObject::connect(tcp, &QRadioButton::toggled, &dialog, shown);

  std::optional<network_source::Source> given;
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // Capturing locals by reference works because exec() below does not return until the dialog has
  // closed.
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    const network_source::Checked checked =
        network_source::check(transport(), host->text().toStdString(), port->text().toStdString());
    if (!checked.source) {
      problem->setText(QString::fromStdString(checked.problem));
      problem->show();
      (checked.problem.find("port") != std::string::npos ? port : host)->setFocus();
      return;
    }
    given = checked.source;
    // Reached only after a passed check, so Cancel leaves the earlier entries as they were. The
    // host text is stored for UDP too and is there again when the user goes back to TCP.
    last() = {transport(), host->text(), port->text()};
    dialog.accept();
  });
  (transport() == Transport::tcp && host->text().isEmpty() ? host : port)->setFocus();
  dialog.exec();
  return given;
}

}  // namespace tarnwick::network_dialog
