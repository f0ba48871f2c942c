#include "app/port_list.h"

#include <QComboBox>

#include <algorithm>

namespace corvel::app {

namespace {

bool Contains(const QList<PortChoice>& found, const QString& path) {
  return std::any_of(found.begin(), found.end(), [&path](const PortChoice& port) { return port.path == path; });
}

}  // namespace

PortList MergePortList(const PortList& shown, const QList<PortChoice>& found) {
  PortList merged;
  // Ports are told apart by path, whatever they show.
  const QString selectedPath = shown.selected >= 0 ? shown.rows[shown.selected].path : QString();
  for (const PortRow& row : shown.rows) {
    if (Contains(found, row.path)) merged.rows.push_back(row);
  }
  for (int i = 0; i < merged.rows.size(); ++i) {
    if (merged.rows[i].path == selectedPath && !selectedPath.isEmpty()) merged.selected = i;
  }
  for (const PortChoice& port : found) {
    const auto known = std::find_if(merged.rows.begin(), merged.rows.end(),
                                    [&port](const PortRow& row) { return row.path == port.path; });
    // Another adapter may have taken the name between two scans.
    if (known != merged.rows.end()) {
      known->text = port.DisplayText();
      continue;
    }
    qsizetype at = 0;
    while (at < merged.rows.size() && QString::compare(merged.rows[at].path, port.path, Qt::CaseInsensitive) < 0) ++at;
    merged.rows.insert(at, {port.path, port.DisplayText()});
    if (merged.selected >= at) ++merged.selected;
  }
  return merged;
}

void UpdatePortList(QComboBox& ports, const QList<PortChoice>& found) {
  PortList shown;
  for (int i = 0; i < ports.count(); ++i) shown.rows.push_back({ports.itemData(i).toString(), ports.itemText(i)});
  shown.selected = ports.currentIndex();
  const PortList merged = MergePortList(shown, found);

  // Rows are removed and added one by one, so a selected port that is still
  // there stays selected; the kept rows are in the merge in the same order.
  const auto kept = [&merged](const QString& path) {
    return std::any_of(merged.rows.begin(), merged.rows.end(), [&path](const PortRow& row) { return row.path == path; });
  };
  for (int i = ports.count() - 1; i >= 0; --i) {
    if (!kept(ports.itemData(i).toString())) ports.removeItem(i);
  }
  // A removed selection leaves nothing selected, not its neighbour.
  if (merged.selected < 0) ports.setCurrentIndex(-1);
  for (int i = 0; i < merged.rows.size(); ++i) {
    const PortRow& row = merged.rows[i];
    if (i < ports.count() && ports.itemData(i).toString() == row.path) {
      if (ports.itemText(i) != row.text) ports.setItemText(i, row.text);
      continue;
    }
    const int selected = ports.currentIndex();
    ports.insertItem(i, row.text, row.path);
    // The first row added to an empty list would otherwise be selected.
    if (selected < 0) ports.setCurrentIndex(-1);
  }
}

}  // namespace corvel::app
