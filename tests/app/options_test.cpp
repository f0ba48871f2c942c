/*
 * Checks how MainDialog's option controls show, hide and enable other controls. Checkbox 1069
 * toggles the kMoreFirmwareIds rows and checkbox 1068 toggles rate list 1003. Each entry of combo
 * 1005 sets which extension inputs are enabled, and the select buttons store a chosen path in
 * their edits. Each test builds a fresh dialog with no ports and a scripted prompter whose queued
 * file names answer the file dialogs. A click with nothing queued is treated as a cancel.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/control_table.h"
#include "app/main_dialog.h"
#include "tests/app/scripted_chip_port.h"
#include "tests/app/scripted_prompter.h"
#include "tests/app/window_controls.h"

namespace corvel::app {
namespace {

class OptionsTest : public ::testing::Test {
 protected:
  // The fixture never shows the dialog, so isVisibleTo tells whether the control would show once
  // the dialog is shown; isVisible would be false for every control.
  bool Shown(int id) { return ui.control(id)->isVisibleTo(&dialog); }

  testing::ScriptedPrompter prompter;
  // The dialog owns the port, and port must stay declared before dialog, which uses it.
  testing::ScriptedChipPort* port = new testing::ScriptedChipPort;  // owned by the dialog
  MainDialog dialog{prompter, [] { return QList<PortChoice>{}; }, std::unique_ptr<WindowPort>(port)};
  testing::WindowControls ui{dialog};
};

TEST_F(OptionsTest, MoreFirmwareShowsAndHidesItsRowsAndKeepsTheirTicks) {
  // Before any click, every one of these rows is hidden.
  for (int id : kMoreFirmwareIds) EXPECT_FALSE(Shown(id)) << id;
  ui.checkBox(1069)->click();
  for (int id : kMoreFirmwareIds) EXPECT_TRUE(Shown(id)) << id;
  EXPECT_TRUE(Shown(1095));  // the app row stays

  // A row is ticked, then hidden by unticking 1069; its tick must survive the hiding.
  ui.checkBox(1092)->click();
  ui.checkBox(1069)->click();
  for (int id : kMoreFirmwareIds) EXPECT_FALSE(Shown(id)) << id;
  EXPECT_TRUE(Shown(1095));
  EXPECT_TRUE(ui.checkBox(1092)->isChecked());
}

TEST_F(OptionsTest, SpeedUpShowsTheRateListWithItsDefault) {
  QComboBox* rates = ui.combo(1003);
  EXPECT_FALSE(Shown(1003));
  ASSERT_EQ(rates->count(), 10);
  EXPECT_EQ(rates->currentText(), QStringLiteral("500000"));
  // Entries 2 and 3 carry the same text, and the test pins that.
  EXPECT_EQ(rates->itemText(2), rates->itemText(3));
  ui.checkBox(1068)->click();
  EXPECT_TRUE(Shown(1003));
  ui.checkBox(1068)->click();
  EXPECT_FALSE(Shown(1003));
}

TEST_F(OptionsTest, EachExtensionOptionEnablesItsInputs) {
  struct Row {
    const char* option;
    // The five flags are the expected enabled states of 1006, 1021, 1022, 1023 and 1041, in that
    // order.
    bool page, address, data, length, load;
  };
  const Row rows[] = {
      {"Erase Full Chip", false, false, false, false, false}, {"Page Erase", false, true, false, true, false},
      {"Setcor Erase", false, true, false, true, false},      {"读FLASH", false, true, false, true, false},
      {"写FLASH", false, true, false, false, true},           {"读寄存器", false, true, false, false, false},
      {"写寄存器", false, true, true, false, false},          {"读OTP", true, true, false, true, false},
      {"写OTP", true, true, false, false, true},              {"锁定OTP", true, false, false, false, false},
      {"擦出OTP", true, false, false, false, false},
  };
  dialog.SetExtensionAreaShown(true);
  QComboBox* options = ui.combo(1005);
  ASSERT_EQ(options->count(), 11);
  // -1 means no entry is chosen, so no option handler has run yet.
  EXPECT_EQ(options->currentIndex(), -1);
  // Until an option is chosen the inputs keep their first states.
  for (int id : {1005, 1006, 1021, 1022, 1023, 1024}) EXPECT_TRUE(ui.control(id)->isEnabled()) << id;
  for (int id : {1041, 1042}) EXPECT_FALSE(ui.control(id)->isEnabled()) << id;

  // These texts are set once and checked after every option, showing that switching options never
  // clears them.
  ui.edit(1021)->setText(QStringLiteral("0x1000"));
  ui.edit(1022)->setText(QStringLiteral("0x55"));
  for (int index = 0; index < 11; ++index) {
    const Row& row = rows[index];
    SCOPED_TRACE(row.option);
    ASSERT_EQ(options->itemText(index), QString::fromUtf8(row.option));
    options->setCurrentIndex(index);
    // setCurrentIndex does not emit QComboBox::activated, which Qt sends only for user choices, so
    // the test emits it to run the dialog's handler.
    emit options->activated(index);
    EXPECT_EQ(ui.control(1006)->isEnabled(), row.page);
    EXPECT_EQ(ui.control(1021)->isEnabled(), row.address);
    EXPECT_EQ(ui.control(1022)->isEnabled(), row.data);
    EXPECT_EQ(ui.control(1023)->isEnabled(), row.length);
    // No option enables 1024.
    EXPECT_FALSE(ui.control(1024)->isEnabled());
    EXPECT_EQ(ui.control(1041)->isEnabled(), row.load);
    // The fixture never connects, so 1042 stays disabled for every option.
    EXPECT_FALSE(ui.control(1042)->isEnabled());  // only a connection enables it
    EXPECT_EQ(ui.edit(1021)->text(), QStringLiteral("0x1000"));
    EXPECT_EQ(ui.edit(1022)->text(), QStringLiteral("0x55"));
  }
}

TEST_F(OptionsTest, SelectButtonsStoreThePathOrKeepItWhenCancelled) {
  const struct {
    int button, edit;
    const char* suffix;
  } rows[] = {{1067, 1014, "HEX"}, {1072, 1015, "HEX"}, {1071, 1016, "HEX"}, {1070, 1017, "CFG"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.button);
    // Appending the button id, as in "/tmp/fw/stack.rel.1067", makes each row's path distinct, so
    // a row writing another's edit would show.
    const QString path = QStringLiteral("/tmp/fw/stack.rel.") + QString::number(row.button);
    prompter.fileNames.push_back(path);
    ui.button(row.button)->click();
    EXPECT_EQ(prompter.suffixes.last(), QString::fromUtf8(row.suffix));
    EXPECT_EQ(ui.edit(row.edit)->text(), path);
    // Cancelled: everything stays.
    ui.button(row.button)->click();
    EXPECT_EQ(ui.edit(row.edit)->text(), path);
  }
  // Each row keeps its own file.
  EXPECT_EQ(ui.edit(1014)->text(), QStringLiteral("/tmp/fw/stack.rel.1067"));
  EXPECT_EQ(ui.edit(1015)->text(), QStringLiteral("/tmp/fw/stack.rel.1072"));
  EXPECT_EQ(ui.edit(1016)->text(), QStringLiteral("/tmp/fw/stack.rel.1071"));
  EXPECT_EQ(ui.edit(1017)->text(), QStringLiteral("/tmp/fw/stack.rel.1070"));
  // The first filter comes from the 1067 row (HEX) and the last from the 1070 row (CFG).
  EXPECT_TRUE(prompter.filters.first().contains(QStringLiteral("*.HEX")));
  EXPECT_TRUE(prompter.filters.last().contains(QStringLiteral("*.CFG")));
}

}  // namespace
}  // namespace corvel::app
