/*
 * Drives MainDialog's log pane through a log::Log bound to it. Appended lines go to the end of the
 * text whatever the cursor, keep the last line in view and leave the focus where it was. Received
 * console bytes only reach the pane through a periodic flush started with StartFlush. That flush
 * joins UTF-8 sequences split between calls and holds text while paused. The tests also check that
 * Enter edits the pane without closing the window, and that 100000 appends stay fast.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/log_pane.h"
#include "app/main_dialog.h"
#include "tests/app/scripted_chip_port.h"
#include "tests/app/scripted_prompter.h"
#include "tests/app/window_controls.h"

namespace corvel::app {
namespace {

class LogPaneTest : public ::testing::Test {
 protected:
  // The window must be exposed and active for the hasFocus checks to mean anything.
  void SetUp() override {
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.activateWindow();
  }

  LogPane& pane() { return ui.logPane(); }
  const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

  testing::ScriptedPrompter prompter;
  // The dialog takes ownership, so the fixture must not delete this pointer. It is declared before
  // dialog, which is initialized from it, and ui and paneLog depend on dialog in turn.
  testing::ScriptedChipPort* port = new testing::ScriptedChipPort;  // owned by the dialog
  MainDialog dialog{prompter, [] { return QList<PortChoice>{}; }, std::unique_ptr<WindowPort>(port)};
  testing::WindowControls ui{dialog};
  // Lines and console text written into the window's pane, as the window's own log writes them.
  log::Log paneLog{ui.logPane()};
};

TEST_F(LogPaneTest, LinesGoAtTheEndWithTheFocusAndTheEndInView) {
  ui.edit(1096)->setFocus();
  pane().setPlainText(QStringLiteral("typed by the user"));
  pane().moveCursor(QTextCursor::Start);
  // The expected text shows that the empty append adds no blank line. The user's text gets one
  // line break, and each appended line ends with one.
  paneLog.AppendLog("");
  paneLog.AppendLog("芯片连接成功!");
  EXPECT_EQ(pane().toPlainText(), QString::fromUtf8("typed by the user\n芯片连接成功!\n"));
  // characterCount includes the final paragraph separator, so minus one is the very end. The
  // cursor was moved to Start above, so the append moved it.
  EXPECT_EQ(pane().textCursor().position(), pane().document()->characterCount() - 1);
  EXPECT_TRUE(pane().hasFocus());

  // 200 lines overflow the viewport, so the scroll bar has a range to check.
  for (int i = 0; i < 200; ++i) paneLog.AppendLog("line " + std::to_string(i));
  QScrollBar* bar = pane().verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(LogPaneTest, ClearButtonEmptiesThePane) {
  paneLog.AppendLog("x");
  ui.button(1035)->click();
  EXPECT_TRUE(pane().toPlainText().isEmpty());
}

TEST_F(LogPaneTest, ConsoleTextArrivesWithTheFlushAsReceivedAndPausesWithTheLog) {
  ui.edit(1096)->setFocus();
  pane().StartFlush(paneLog);
  // A second start must not add another flush.
  pane().StartFlush(paneLog);  // a second start finds it running
  EXPECT_TRUE(pane().FlushRunning());
  // The 12 bytes are 8 of "boot 1.2", then CR LF and "> ". The expected text below shows CR LF
  // turning into one "\n".
  paneLog.AppendReceivedText(Bytes("boot 1.2\r\n> "), 12);
  // A character split between two flushes still comes out whole.
  const char split[] = "\xe8\x8a";  // the first two bytes of 芯
  paneLog.AppendReceivedText(Bytes(split), 2);
  // The first flush writes the complete text and keeps the two bytes back.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !pane().toPlainText().isEmpty(); }, 2000));
  paneLog.AppendReceivedText(Bytes("\xaf"), 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return pane().toPlainText().endsWith(QString::fromUtf8("芯")); }, 2000));
  EXPECT_EQ(pane().toPlainText(), QString::fromUtf8("boot 1.2\n> 芯"));
  EXPECT_TRUE(ui.edit(1096)->hasFocus());  // console text does not take the focus

  paneLog.PauseFlush();
  ui.button(1035)->click();
  paneLog.AppendReceivedText(Bytes("kept"), 4);
  // Three intervals give a running flush several chances to write, so an empty pane shows the
  // bytes are held.
  QTest::qWait(3 * LogPane::kFlushIntervalMs);
  EXPECT_TRUE(pane().toPlainText().isEmpty());
  paneLog.ResumeFlush();
  EXPECT_TRUE(QTest::qWaitFor([&] { return pane().toPlainText() == QStringLiteral("kept"); }, 2000));
}

TEST_F(LogPaneTest, EnterInThePaneAddsALineAndTheWindowStays) {
  pane().setFocus();
  QTest::keyClick(&pane(), Qt::Key_A);
  QTest::keyClick(&pane(), Qt::Key_Return);
  QTest::keyClick(&pane(), Qt::Key_B);
  EXPECT_EQ(pane().toPlainText(), QStringLiteral("a\nb"));
  EXPECT_TRUE(dialog.isVisible());
  // Return in an edit can reach a QDialog's default button, so the window is checked again
  // afterwards.
  QTest::keyClick(ui.edit(1096), Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible());
}

TEST_F(LogPaneTest, AHundredThousandLinesStayQuick) {
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < 100000; ++i) paneLog.AppendLog("Block 12345 ok");
  // 100000 lines plus the empty block after the last line break.
  EXPECT_EQ(pane().document()->blockCount(), 100001);
  // Seconds, not minutes; generous for the sanitizer build.
  EXPECT_LT(timer.elapsed(), 60000);
  // Printed for reading only; only the limit above is asserted.
  std::printf("100000 lines: %lld ms\n", static_cast<long long>(timer.elapsed()));
}

}  // namespace
}  // namespace corvel::app
