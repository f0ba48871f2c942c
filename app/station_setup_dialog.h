// What "生产模式" asks before the station view opens: the recipe, the ports
// (the system's serial ports, ticked), the database and the station's name.
// OK needs a recipe and at least one port.
#pragma once

#include <QDialog>

#include "app/station_launch.h"

class QLineEdit;
class QListWidget;

namespace corvel::app {

class Prompter;

class StationSetupDialog : public QDialog {
  Q_OBJECT
 public:
  // Filled in from `given`: its recipe, its ports ticked, its database and name.
  StationSetupDialog(Prompter& prompter, const StationLaunch& given, QWidget* parent = nullptr);
  StationLaunch launch() const;

 private:
  void OnOk();

  Prompter& prompter_;
  QLineEdit* recipe_;
  QListWidget* ports_;
  QLineEdit* db_;
  QLineEdit* name_;
};

}  // namespace corvel::app
