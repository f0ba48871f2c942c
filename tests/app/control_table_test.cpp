/*
 * Checks the main dialog against its control table, MainDialogControls(). Each entry with a
 * non-zero id must name exactly one child widget, found by its object name, with the entry's
 * caption, visibility, enabled state and place; the place is the entry's dialog units turned into
 * pixels with the dialog font. The other tests check the captions that change with state, the
 * extension area widening and narrowing the window, the context menu and its Ctrl+E shortcut, how
 * dialog units become pixels, and which font the dialog gets. The fixture gives the dialog a 1920
 * x 1080 screen, so the layout keeps its template size.
 */
#include <QAbstractButton>
#include <QCheckBox>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QAction>
#include <QTest>

#include <gtest/gtest.h>

#include "app/control_layout.h"
#include "app/control_table.h"
#include "app/dialog_units.h"
#include "app/log_pane.h"
#include "app/main_dialog.h"
#include "base/version.h"
#include "tests/app/scripted_chip_port.h"
#include "tests/app/scripted_prompter.h"
#include "tests/app/window_controls.h"

namespace corvel::app {
namespace {

// The text a control shows, whatever its kind; other kinds (edits, drop-downs, progress bars) give
// an empty string, so their table entries must have an empty caption.
QString CaptionOf(QWidget* widget) {
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title();
  return {};
}

class ControlTableTest : public ::testing::Test {
 protected:
  // A screen with room for the whole layout, which is then not stretched.
  void SetUp() override { dialog.SetAvailableArea(QRect(0, 0, 1920, 1080)); }

  // Members are built in the order declared: the dialog needs the prompter and the port before it,
  // and the controls helper needs the dialog.
  testing::ScriptedPrompter prompter;
  testing::ScriptedChipPort* port = new testing::ScriptedChipPort;  // owned by the dialog
  // No port is offered, so these tests never depend on a serial device.
  MainDialog dialog{prompter, [] { return QList<PortChoice>{}; }, std::unique_ptr<WindowPort>(port)};
  testing::WindowControls ui{dialog};
  // The dialog font's units, which the window places its controls in.
  const DialogUnits units{DialogFont(kFontPointSize)};
};

TEST_F(ControlTableTest, EveryControlExistsWithItsCaptionStateAndPlace) {
  QSet<int> ids;
  for (const ControlEntry& entry : MainDialogControls()) {
    // Entries with id 0 are not looked up, and they are not counted in the total.
    if (entry.id == 0) continue;
    SCOPED_TRACE(entry.id);
    EXPECT_FALSE(ids.contains(entry.id)) << "duplicate id";
    ids.insert(entry.id);
    // The decimal id is the control's object name, which is how the test finds it.
    QWidget* widget = dialog.findChild<QWidget*>(QString::number(entry.id));
    ASSERT_NE(widget, nullptr);
    // A second widget with the same name would leave findChild's choice open.
    EXPECT_EQ(dialog.findChildren<QWidget*>(QString::number(entry.id)).size(), 1);  // the id alone finds it
    EXPECT_EQ(CaptionOf(widget), QString::fromUtf8(entry.caption));
    EXPECT_EQ(widget->isVisibleTo(&dialog), entry.visible);
    EXPECT_EQ(widget->isEnabled(), entry.enabled);
    // At the template's place; a box too low for the font's line grows about
    // its middle, a drop-down down from its top.
    const QRect place = units.ToPixels(entry.x, entry.y, entry.w, entry.h);
    EXPECT_EQ(widget->x(), place.x());
    // Drop-downs are compared at their top edge. Every other control is compared at its vertical
    // centre, with one pixel allowed for rounding.
    if (entry.kind == ControlKind::kCombo || entry.kind == ControlKind::kSortedCombo) {
      EXPECT_EQ(widget->y(), place.y());
    } else {
      EXPECT_NEAR(widget->geometry().center().y(), place.center().y(), 1);
    }
  }
  // Distinct non-zero ids, so adding a control to the table or removing one changes this count.
  EXPECT_EQ(ids.size(), 53);
}

TEST_F(ControlTableTest, CaptionsThatCarryState) {
  EXPECT_EQ(ui.button(1066)->text(), QString::fromUtf8("打开串口"));
  EXPECT_EQ(ui.button(1065)->text(), QString::fromUtf8("连接"));
  EXPECT_EQ(ui.button(1073)->text(), QString::fromUtf8("download"));
  EXPECT_EQ(ui.checkBox(1094)->text(), QString::fromUtf8("协议栈  :"));
  EXPECT_EQ(ui.checkBox(1095)->text(), QString::fromUtf8("app固件 :"));
  EXPECT_EQ(ui.edit(1096)->text(), QStringLiteral("0xFFFFFFFF"));
  EXPECT_EQ(qobject_cast<QProgressBar*>(ui.control(1036))->maximum(), 100);
}

TEST_F(ControlTableTest, WindowOpensNarrowedWithTheExtensionAreaOutside) {
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Corvel_DownloadTool_V" CORVEL_VERSION_MAJOR_MINOR));
  const int templateWidth = units.ToPixelsX(kDialogWidthDlu);
  // 170 pixels with the template's font (6 pixel characters), scaled with ours.
  const int extensionWidth = (170 * units.baseX() + 3) / 6;
  EXPECT_EQ(ExtensionAreaWidth(units), extensionWidth);
  // The window opens narrowed by exactly the extension area's width.
  EXPECT_EQ(dialog.width(), templateWidth - extensionWidth);
  EXPECT_EQ(dialog.height(), units.ToPixelsY(kDialogHeightDlu));
  // The group box of the extension area starts beyond the narrowed window.
  EXPECT_GE(ui.control(1103)->x(), dialog.width());

  // Shown, the window takes the full template width, and the group's right edge falls inside it.
  dialog.SetExtensionAreaShown(true);
  EXPECT_EQ(dialog.width(), templateWidth);
  EXPECT_LT(ui.control(1103)->geometry().right(), dialog.width());
  for (int id : kExtensionAreaIds) EXPECT_TRUE(ui.control(id)->isVisibleTo(&dialog)) << id;
  EXPECT_FALSE(ui.control(1042)->isEnabled());  // shown, still waiting for a chip

  dialog.SetExtensionAreaShown(false);
  EXPECT_EQ(dialog.width(), templateWidth - extensionWidth);
  for (int id : kExtensionAreaIds) EXPECT_FALSE(ui.control(id)->isVisibleTo(&dialog)) << id;
}

TEST_F(ControlTableTest, ContextMenuItemsAndTheShortcut) {
  QStringList texts;
  for (QAction* action : dialog.findChildren<QAction*>()) texts << action->text();
  EXPECT_TRUE(texts.contains(QString::fromUtf8("关于 Pellamy(&A)...")));
  EXPECT_TRUE(texts.contains(QString::fromUtf8("扩展区")));

  dialog.show();
  dialog.activateWindow();
  // Key clicks on a window that is not active would not reach its shortcut, so the test stops here
  // if activation fails.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  // Each Ctrl+E toggles the extension area: the first shows it, the second hides it again.
  QTest::keyClick(&dialog, Qt::Key_E, Qt::ControlModifier);
  EXPECT_TRUE(ui.control(1103)->isVisibleTo(&dialog));
  QTest::keyClick(&dialog, Qt::Key_E, Qt::ControlModifier);
  EXPECT_FALSE(ui.control(1103)->isVisibleTo(&dialog));
}

TEST_F(ControlTableTest, DialogUnitsFollowTheFontAsWindowsConvertsThem) {
  // 宋体 9 pt on Windows: 6 x 12 pixel base units, 473 x 363 units = 710 x 545.
  const DialogUnits windows(6, 12);
  EXPECT_EQ(windows.ToPixelsX(473), 710);
  EXPECT_EQ(windows.ToPixelsY(363), 545);
  // This machine's font metrics vary, so only the direction of the conversion is checked for them.
  EXPECT_GT(units.baseX(), 0);
  EXPECT_GT(units.baseY(), 0);
}

TEST_F(ControlTableTest, TheDialogFontIsTheInstalledChineseFont) {
  // QFontInfo reports the font the system actually matched, not the one requested.
  const QFontInfo info(dialog.font());
  EXPECT_TRUE(info.family().contains(QStringLiteral("CJK")) || info.family().contains(QStringLiteral("WenQuanYi")))
      << info.family().toStdString();
}

}  // namespace
}  // namespace corvel::app
