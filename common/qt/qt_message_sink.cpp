/*
 * Shows the portable message boxes and text questions as modal Qt dialogs and turns the user's
 * choice back into the portable answers. The private helpers map icons, button sets and the
 * default button onto Qt's enums. Unknown values fall back to neutral Qt choices. ask builds its
 * dialog by hand so that a validation error can be shown inside it without closing it.
 */
#include "common/qt/qt_message_sink.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace talvik {
namespace {

QMessageBox::Icon qt_icon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information:
      return QMessageBox::Information;
    case MessageIcon::Exclamation:
      return QMessageBox::Warning;
    case MessageIcon::Error:
      return QMessageBox::Critical;
    case MessageIcon::Question:
      return QMessageBox::Question;
  }
  // An out-of-range enum value gets no icon instead of falling off the end of the function.
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButton qt_button(MessageAnswer answer) {
  switch (answer) {
    case MessageAnswer::Ok:
      return QMessageBox::Ok;
    case MessageAnswer::Cancel:
      return QMessageBox::Cancel;
    case MessageAnswer::Yes:
      return QMessageBox::Yes;
    case MessageAnswer::No:
      return QMessageBox::No;
  }
  return QMessageBox::NoButton;
}

QMessageBox::StandardButtons qt_buttons(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::Ok:
      return QMessageBox::Ok;
    case MessageButtons::OkCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageButtons::YesNo:
      return QMessageBox::Yes | QMessageBox::No;
  }
  // An unknown button set still shows a single OK button, so the box can always be closed.
  return QMessageBox::Ok;
}

// exec() returns the code of the button pressed; any other code falls back to the box's default
// answer.
MessageAnswer answer_of(int button, MessageAnswer fallback) {
  switch (button) {
    case QMessageBox::Ok:
      return MessageAnswer::Ok;
    case QMessageBox::Cancel:
      return MessageAnswer::Cancel;
    case QMessageBox::Yes:
      return MessageAnswer::Yes;
    case QMessageBox::No:
      return MessageAnswer::No;
    default:
      return fallback;
  }
}

}  // namespace

MessageAnswer QtMessageSink::show(const MessageBox& box) {
  QMessageBox dialog(qt_icon(box.icon), QString::fromStdString(box.caption), QString::fromStdString(box.text),
                     qt_buttons(box.buttons));
  dialog.setDefaultButton(qt_button(box.default_answer));
  // Escape means Cancel or No as on Windows (Qt's own choice of escape button);
  // a box closed any other way gives the default answer.
  return answer_of(dialog.exec(), box.default_answer);
}

std::optional<std::string> QtMessageSink::ask(const TextQuestion& question) {
  QDialog dialog;
  dialog.setWindowTitle(QString::fromStdString(question.caption));
  // The layout is parented to the stack dialog, and the widgets added to it become the dialog's
  // children, so they are freed when the dialog goes out of scope.
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(QString::fromStdString(question.text)));
  auto* edit = new QLineEdit(QString::fromStdString(question.initial));
  layout->addWidget(edit);
  auto* error = new QLabel;
  error->setStyleSheet("color: #b00000");
  error->hide();
  layout->addWidget(error);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // OK closes the dialog only when there is no validator or the validator returns an empty string.
  // Otherwise the problem is shown and the text is selected so it can be retyped.
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    const std::string problem = question.validate ? question.validate(edit->text().toStdString()) : "";
    if (problem.empty()) {
      dialog.accept();
      return;
    }
    error->setText(QString::fromStdString(problem));
    error->show();
    edit->selectAll();
    edit->setFocus();
  });
  // Cancel, Escape or closing the window all give nullopt.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return edit->text().toStdString();
}

void install_qt_message_sink() {
  // Ownership of the new sink passes to install_message_sink.
  install_message_sink(std::make_unique<QtMessageSink>());
}

}  // namespace talvik
