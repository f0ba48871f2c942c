// The window end to end: the real serial port driver on one side of a
// pseudo-terminal, the simulated chip on the other, and clicks on the
// window's buttons. With CORVEL_SCREENSHOT set, the window after the
// download is saved there (scripts/screenshot).
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include "app/log_pane.h"
#include "app/main_dialog.h"
#include "app/window_host.h"
#include "sim/pty_server.h"
#include "tests/app/scripted_prompter.h"
#include "tests/app/window_controls.h"

namespace corvel::app {
namespace {

// The examples where the screenshot script copied them (a folder that tells
// nothing of this machine), else in the checkout.
QString Example(const char* name) {
  const QString copied = qEnvironmentVariable("CORVEL_EXAMPLES");
  const QString folder = copied.isEmpty() ? QStringLiteral(CORVEL_SOURCE_DIR "/examples") : copied;
  return folder + QLatin1Char('/') + QString::fromUtf8(name);
}

TEST(WindowEndToEnd, DownloadFromTheSimulatedChip) {
  sim::PtyServer simulator;
  auto device = simulator.Start(sim::SimOptions{});
  ASSERT_TRUE(device.ok()) << device.error().text;

  testing::ScriptedPrompter prompter;
  const std::string path = *device;
  MainDialog dialog(
      prompter, [path] { return QList<PortChoice>{SimulatedChipChoice(QString::fromStdString(path))}; },
      std::make_unique<WindowHost>());
  testing::WindowControls ui{dialog};
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  const auto log = [&] { return ui.logPane().toPlainText(); };

  ui.combo(1004)->setCurrentIndex(0);
  ui.button(1066)->click();
  ASSERT_EQ(ui.button(1066)->text(), QStringLiteral("关闭串口"));
  ui.button(1065)->click();  // returns connected, refused or stopped
  ASSERT_EQ(ui.button(1065)->text(), QStringLiteral("断开")) << log().toStdString();
  ASSERT_TRUE(log().contains(QString::fromUtf8("芯片连接成功!")));

  ui.checkBox(1090)->click();
  prompter.fileNames.push_back(Example("ble_part_config.cfg"));
  ui.button(1063)->click();
  ui.checkBox(1095)->click();
  prompter.fileNames.push_back(Example("app_demo.hex"));
  ui.button(1067)->click();
  ui.button(1073)->click();  // returns when the run has ended

  EXPECT_EQ(ui.button(1073)->text(), QStringLiteral("download"));
  // The partition record loaded from the example, all 52 bytes of it, went out.
  EXPECT_TRUE(log().contains(QString::fromUtf8("正在写入分区信息...\n文本大小：52Byte\n"))) << log().toStdString();
  EXPECT_TRUE(log().contains(QString::fromUtf8("分区信息写入成功!"))) << log().toStdString();
  EXPECT_TRUE(log().contains(QString::fromUtf8("文件传输结束:编程成功!\n下载耗时:"))) << log().toStdString();
  EXPECT_TRUE(prompter.messages.isEmpty()) << prompter.messages.join(QLatin1Char('|')).toStdString();

  const QByteArray picture = qgetenv("CORVEL_SCREENSHOT");
  if (!picture.isEmpty()) {
    QTest::qWait(200);  // let the last lines paint
    EXPECT_TRUE(dialog.grab().save(QString::fromLocal8Bit(picture)));
  }

  ui.button(1065)->click();
  EXPECT_EQ(ui.button(1065)->text(), QStringLiteral("连接"));
  ui.button(1066)->click();
  (void)simulator.Stop();
}

TEST(WindowEndToEnd, AVanishedAdapterClosesThePortRow) {
  sim::SimOptions options;
  options.model.faults.vanishAfterFrames = 3;  // the handshake, its follow-up, one command
  sim::PtyServer simulator;
  auto device = simulator.Start(options);
  ASSERT_TRUE(device.ok()) << device.error().text;

  testing::ScriptedPrompter prompter;
  const std::string path = *device;
  MainDialog dialog(
      prompter, [path] { return QList<PortChoice>{SimulatedChipChoice(QString::fromStdString(path))}; },
      std::make_unique<WindowHost>());
  testing::WindowControls ui{dialog};
  const auto log = [&] { return ui.logPane().toPlainText(); };
  ui.combo(1004)->setCurrentIndex(0);
  ui.button(1066)->click();
  ui.button(1065)->click();
  ASSERT_EQ(ui.button(1065)->text(), QStringLiteral("断开")) << log().toStdString();

  QElapsedTimer elapsed;
  elapsed.start();
  ui.button(1056)->click();
  ui.button(1056)->click();
  EXPECT_LT(elapsed.elapsed(), 3000);  // the waits end with the port, not at their limits
  EXPECT_TRUE(QTest::qWaitFor([&] { return ui.button(1066)->text() == QStringLiteral("打开串口"); }, 3000));
  EXPECT_TRUE(log().contains(QString::fromUtf8("串口已断开"))) << log().toStdString();
  EXPECT_TRUE(ui.combo(1004)->isEnabled());
  (void)simulator.Stop();
}

}  // namespace
}  // namespace corvel::app
