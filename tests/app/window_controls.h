// The window's controls found as a user finds them: by the id each one
// carries as its objectName ("1065"), the rest by what they are.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include "app/control_table.h"
#include "app/log_pane.h"
#include "app/port_scanner.h"

namespace corvel::testing {

class WindowControls {
 public:
  explicit WindowControls(const QWidget& window) : window_(window) {}

  template <class Widget = QWidget>
  Widget* Find(int id) const {
    return window_.findChild<Widget*>(QString::number(id));
  }
  QWidget* control(int id) const { return Find(id); }
  QPushButton* button(int id) const { return Find<QPushButton>(id); }
  QCheckBox* checkBox(int id) const { return Find<QCheckBox>(id); }
  QComboBox* combo(int id) const { return Find<QComboBox>(id); }
  QLineEdit* edit(int id) const { return Find<QLineEdit>(id); }
  app::LogPane& logPane() const { return *Find<app::LogPane>(app::kLogPaneEdit); }

  // The context menu's item that shows `text`.
  QAction* action(const QString& text) const {
    for (QAction* action : window_.findChildren<QAction*>()) {
      if (action->text() == text) return action;
    }
    return nullptr;
  }
  // The worker that lists the system's ports; its signal is how a new list arrives.
  app::PortScanner& portScanner() const { return *window_.findChild<app::PortScanner*>(); }
  QScrollArea* scrollArea() const { return window_.findChild<QScrollArea*>(); }
  QWidget* canvas() const { return window_.findChild<QWidget*>(QStringLiteral("canvas")); }

 private:
  const QWidget& window_;
};

}  // namespace corvel::testing
