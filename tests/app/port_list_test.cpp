// The port list's merge after a scan: which rows stay, where new ones go,
// what each shows and where the selection ends up.
#include <QComboBox>

#include <gtest/gtest.h>

#include "app/port_list.h"

namespace corvel::app {
namespace {

// Builds expected rows with PortChoice::DisplayText, so the cases follow its formatting rather
// than repeat it. A null label becomes a null QString.
PortRow Row(const char* path, const char* label = nullptr) {
  const PortChoice choice(QString::fromUtf8(path), label ? QString::fromUtf8(label) : QString());
  return {choice.path, choice.DisplayText()};
}

TEST(PortListTest, MergeKeepsFoundRowsInsertsNewOnesSortedAndFollowsTheSelection) {
  const QString usb0 = QStringLiteral("/dev/ttyUSB0");
  // shown is the list before the scan (rows plus selected index), found is the scan result, and
  // merged is the expected result.
  struct Case {
    const char* name;
    PortList shown;
    QList<PortChoice> found;
    PortList merged;
  };
  // In the "gone rows" case, index 2 selects /dev/ttyUSB0. After the merge, /dev/ttyAMA0 sorts
  // before it, so the selection becomes 1. The last case expects a default-constructed PortList.
  const Case cases[] = {
      {"first scan: nothing selected", {}, {usb0}, {{Row("/dev/ttyUSB0")}, -1}},
      {"new ports in case-blind path order",
       {{Row("/dev/ttyUSB0")}, -1},
       {usb0, QStringLiteral("/dev/ttyACM0"), QStringLiteral("/dev/ttyS1")},
       {{Row("/dev/ttyACM0"), Row("/dev/ttyS1"), Row("/dev/ttyUSB0")}, -1}},
      {"the order is the paths', not the texts'",
       {},
       {QStringLiteral("/dev/b"), {QStringLiteral("/dev/A"), QStringLiteral("Zed")}},
       {{Row("/dev/A", "Zed"), Row("/dev/b")}, -1}},
      {"gone rows leave, the selection stays on its port",
       {{Row("/dev/ttyACM0"), Row("/dev/ttyS1"), Row("/dev/ttyUSB0")}, 2},
       {usb0, QStringLiteral("/dev/ttyAMA0")},
       {{Row("/dev/ttyAMA0"), Row("/dev/ttyUSB0")}, 1}},
      {"a row added before the selection moves it down",
       {{Row("/dev/ttyUSB0")}, 0},
       {usb0, QStringLiteral("/dev/ttyACM0")},
       {{Row("/dev/ttyACM0"), Row("/dev/ttyUSB0")}, 1}},
      {"the selected port went: nothing selected, not its neighbour",
       {{Row("/dev/ttyAMA0"), Row("/dev/ttyUSB0")}, 1},
       {QStringLiteral("/dev/ttyAMA0")},
       {{Row("/dev/ttyAMA0")}, -1}},
      {"another adapter took the name: the text follows, the selection stays",
       {{Row("/dev/pts/7", "模拟芯片"), Row("/dev/ttyUSB0", "CP2102")}, 1},
       {{usb0, QStringLiteral("FT232R USB UART")}},
       {{Row("/dev/ttyUSB0", "FT232R USB UART")}, 0}},
      {"nothing found", {{Row("/dev/ttyS0")}, 0}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PortList merged = MergePortList(c.shown, c.found);
    // The size is asserted first so the indexing below stays in range.
    ASSERT_EQ(merged.rows.size(), c.merged.rows.size());
    for (qsizetype i = 0; i < merged.rows.size(); ++i) {
      EXPECT_EQ(merged.rows[i].path, c.merged.rows[i].path) << i;
      EXPECT_EQ(merged.rows[i].text, c.merged.rows[i].text) << i;
    }
    EXPECT_EQ(merged.selected, c.merged.selected);
  }
}

// The drop-down ends up as the merge says, the paths as the rows' data.
TEST(PortListTest, UpdateBringsTheDropDownToTheMerge) {
  QComboBox ports;
  const QList<QList<PortChoice>> scans = {
      {QStringLiteral("/dev/ttyUSB0")},
      {QStringLiteral("/dev/ttyS1"), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyACM0")},
      {{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("CP2102")}, QStringLiteral("/dev/ttyAMA0")},
      {QStringLiteral("/dev/ttyAMA0")},
      {},
  };
  // The scans run twice: once leaving the selection at -1, and once selecting index 1 after each
  // scan that has two rows. Both passes start empty because the last scan finds nothing.
  for (int select : {-1, 1}) {
    for (const QList<PortChoice>& found : scans) {
      PortList shown;
      // The shown list is rebuilt from the combo itself, with the paths as item data and the
      // labels as text, so the expected merge starts from what the combo really holds.
      for (int i = 0; i < ports.count(); ++i) shown.rows.push_back({ports.itemData(i).toString(), ports.itemText(i)});
      shown.selected = ports.currentIndex();
      const PortList expected = MergePortList(shown, found);
      // UpdatePortList must leave the combo exactly as MergePortList describes for the same input.
      UpdatePortList(ports, found);
      ASSERT_EQ(ports.count(), expected.rows.size());
      for (int i = 0; i < ports.count(); ++i) {
        EXPECT_EQ(ports.itemData(i).toString(), expected.rows[i].path);
        EXPECT_EQ(ports.itemText(i), expected.rows[i].text);
      }
      EXPECT_EQ(ports.currentIndex(), expected.selected);
      // With select at -1 the guard always holds and the call clears the selection. With select at
      // 1 it needs at least two rows.
      if (ports.count() > select) ports.setCurrentIndex(select);
    }
  }
}

}  // namespace
}  // namespace corvel::app
