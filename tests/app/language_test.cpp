// The window's language switch: every caption at once, the state captions
// included; new log lines in the new language, earlier ones as they were.
#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/log_pane.h"
#include "app/main_dialog.h"
#include "tests/app/scripted_chip_port.h"
#include "tests/app/scripted_prompter.h"
#include "tests/app/window_controls.h"
#include "tests/support/cjk.h"

namespace corvel::app {
namespace {

// Checks the language switch from both sides. Settings go to a temporary directory, so the stored
// choice never reaches the real user's settings.
class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(settings.isValid());
    // Every later QSettings() in the test reads and writes the temporary directory's settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  }
  // The language is reset after each test, so the next test starts in Chinese whatever this one
  // chose.
  void TearDown() override { text::SetLanguage(text::Language::kChinese); }

  QString Caption(int id) { return ui.button(id)->text(); }
  // Every text a control shows: captions, titles, the option list.
  QStringList Captions() {
    QStringList shown;
    for (auto* button : dialog.findChildren<QAbstractButton*>()) shown << button->text();
    for (auto* label : dialog.findChildren<QLabel*>()) shown << label->text();
    for (auto* group : dialog.findChildren<QGroupBox*>()) shown << group->title();
    // The option list's items count as captions too, so they must also change language.
    for (int i = 0; i < ui.combo(kOptionCombo)->count(); ++i) shown << ui.combo(kOptionCombo)->itemText(i);
    return shown;
  }

  QTemporaryDir settings;
  testing::ScriptedPrompter prompter;
  testing::ScriptedChipPort* port = new testing::ScriptedChipPort;  // owned by the dialog
  // One port is offered, so index 0 selects it and the port can be opened.
  MainDialog dialog{prompter, [] { return QList<PortChoice>{QStringLiteral("/dev/ttyUSB0")}; },
                    std::unique_ptr<WindowPort>(port)};
  testing::WindowControls ui{dialog};
};

// The window is connected first, so the captions that carry state must change language without
// losing that state.
TEST_F(LanguageTest, SwitchingRecaptionsEveryControlAndLaterLinesOnly) {
  ui.combo(kPortCombo)->setCurrentIndex(0);
  ui.button(kOpenPortButton)->click();
  ui.button(kConnectButton)->click();
  ASSERT_EQ(Caption(kConnectButton), QStringLiteral("断开"));

  // The language menu names each language in its own words.
  ui.action(QStringLiteral("English"))->trigger();
  // The choice is stored as "en", so the window can start in it next time.
  EXPECT_EQ(QSettings().value(QString::fromUtf8(MainDialog::kLanguageSetting)).toString(), QStringLiteral("en"));
  struct Row {
    int id;
    const char* caption;
  };
  const Row rows[] = {{kOpenPortButton, "Close port"}, {kConnectButton, "Disconnect"},
                      {kChipInfoButton, "Chip info"},   {kDownloadButton, "download"},
                      {kAppCheck, "App:"},             {kSelectAppButton, "Choose"}};
  for (const Row& row : rows) {
    EXPECT_EQ(qobject_cast<QAbstractButton*>(ui.control(row.id))->text(), QString::fromUtf8(row.caption));
  }
  EXPECT_EQ(qobject_cast<QGroupBox*>(ui.control(kExtensionGroup))->title(), QStringLiteral("Extension area"));
  EXPECT_EQ(ui.combo(kOptionCombo)->itemText(3), QStringLiteral("Read flash"));
  // No control may keep any CJK text after the switch.
  for (const QString& caption : Captions()) EXPECT_FALSE(testing::HasCjk(caption.toStdString())) << caption.toStdString();

  ui.button(kMacButton)->click();
  const QStringList lines = ui.logPane().toPlainText().split(u'\n', Qt::SkipEmptyParts);
  // At least the connecting line, something between, and the MAC line.
  ASSERT_GE(lines.size(), 3);
  // The connecting line was written before the switch, so it stays in Chinese.
  EXPECT_EQ(lines.first(), QStringLiteral("正在连接芯片,请执行复位....."));
  // The MAC line comes after the switch, so it is in English; its value comes from the scripted
  // port.
  EXPECT_TRUE(lines.last().startsWith(QStringLiteral("Bluetooth MAC: 0x2B80"))) << lines.last().toStdString();

  ui.action(QString::fromUtf8("中文"))->trigger();
  // Back in Chinese, the captions still show the port as open and the chip as connected.
  EXPECT_EQ(Caption(kOpenPortButton), QStringLiteral("关闭串口"));
  EXPECT_EQ(Caption(kConnectButton), QStringLiteral("断开"));
  EXPECT_EQ(Caption(kChipInfoButton), QStringLiteral("读芯片信息"));
  EXPECT_EQ(QSettings().value(QString::fromUtf8(MainDialog::kLanguageSetting)).toString(), QStringLiteral("zh"));
}

}  // namespace
}  // namespace corvel::app
