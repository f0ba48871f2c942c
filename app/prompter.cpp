/*
 * Implements the prompter with real modal Qt dialogs: each call blocks in exec() until its box
 * closes, except OpenInEditor, which hands the path to the desktop opener and returns.
 */
#include "app/prompter.h"

#include <QFileDialog>
#include <QMessageBox>

#include "app/custom_baud_dialog.h"
#include "app/station_setup_dialog.h"
#include "config/desktop_open.h"

namespace corvel::app {

void WidgetPrompter::ShowMessage(QWidget* parent, const QString& text, const QString& title) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
  box.exec();
}

QString WidgetPrompter::AskOpenFileName(QWidget* parent, const QString& defaultSuffix, const QString& filter) {
  QFileDialog dialog(parent);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setDefaultSuffix(defaultSuffix);
  dialog.setNameFilter(filter);
  // Cancelling, or accepting with no file chosen, gives an empty text, which callers read as
  // cancelled.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

QString WidgetPrompter::AskCustomBaudRate(QWidget* parent) {
  CustomBaudDialog dialog(*this, parent);
  // The result of exec() is not checked; the answer is whatever enteredText() holds once the
  // dialog closes.
  dialog.exec();
  return dialog.enteredText();
}

}  // namespace corvel::app

namespace corvel::app {

bool WidgetPrompter::AskConfirm(QWidget* parent, const QString& text, const QString& title) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok | QMessageBox::Cancel, parent);
  // Any answer other than Ok, Cancel included, gives false.
  return box.exec() == QMessageBox::Ok;
}

Result<void> WidgetPrompter::OpenInEditor(const QString& path) {
  return config::OpenWithDesktop(path.toStdString());
}

std::optional<StationLaunch> WidgetPrompter::AskStation(QWidget* parent, const StationLaunch& given) {
  StationSetupDialog dialog(*this, given, parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.launch();
}

}  // namespace corvel::app
