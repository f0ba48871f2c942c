// The port list's update after a scan, as a pure function of what the list
// shows and what the scan found, and its application to the drop-down.
#pragma once

#include <QList>
#include <QString>

#include "app/port_scanner.h"

class QComboBox;

namespace corvel::app {

// One row of the list: the path that opening uses and the text shown for it.
struct PortRow {
  QString path;
  QString text;
  bool operator==(const PortRow&) const = default;
};

struct PortList {
  QList<PortRow> rows;
  int selected = -1;  // -1: nothing selected
  bool operator==(const PortList&) const = default;
};

// Rows no longer found go; a found port keeps its row, its text following
// what is now behind the path; a new one goes in at its place in the paths'
// case-blind order. The selection stays on its port while that is still
// there, and becomes none (not a neighbour) when it went.
PortList MergePortList(const PortList& shown, const QList<PortChoice>& found);

// Brings `ports` (text: the shown text, data: the path) to the merge of what
// it shows and `found`, row by row, so a selection that stays is never lost.
void UpdatePortList(QComboBox& ports, const QList<PortChoice>& found);

}  // namespace corvel::app
