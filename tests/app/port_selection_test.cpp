/*
 * Exercises the main dialog's baud and port lists, the custom-rate dialog and the background port
 * scanner. The fixture builds a MainDialog around a ScriptedPrompter, which hands out queued
 * custom-rate answers and records every message, and a ScriptedChipPort, which logs each open as a
 * path and a rate. WindowControls reaches the dialog's widgets by number. A baud choice is checked
 * by opening the port with button 1066 and reading the logged rate, so each expectation also
 * covers how the open path reads the combo text. CustomBaudDialog is driven on its own, and
 * PortScanner is run with a counting scan function.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

#include "app/custom_baud_dialog.h"
#include "app/main_dialog.h"
#include "tests/app/scripted_chip_port.h"
#include "tests/app/scripted_prompter.h"
#include "tests/app/window_controls.h"

namespace corvel::app {
namespace {

class PortSelectionTest : public ::testing::Test {
 protected:
  // Setting the index does not emit activated, and activated is the signal the dialog acts on, so
  // the helper emits it by hand to act like a user's pick; choosing index 0 this way brings up the
  // custom-rate prompt.
  void ChooseBaud(int index) {
    ui.combo(1002)->setCurrentIndex(index);
    emit ui.combo(1002)->activated(index);
  }
  // The rate the port opens at, read as the open button reads it; the port is
  // closed again. Null when it did not open.
  std::optional<uint32_t> OpenedRate() {
    // The fixture's lister reports one port, so index 0 gives the open button a path to use.
    ui.combo(1004)->setCurrentIndex(0);
    const size_t opens = port->opens.size();
    ui.button(1066)->click();
    // A click that adds no entry to the open log means the dialog refused to open, and that is
    // reported as nullopt.
    if (port->opens.size() == opens) return std::nullopt;
    // The second click closes the port again, so the next call starts from a closed port; the rate
    // is the second member of the last logged open.
    ui.button(1066)->click();
    return port->opens.back().second;
  }
  // A list of ports as the system reports it.
  void Scan(const QList<PortChoice>& found) { emit ui.portScanner().PortsFound(found); }

  // Members are built in declaration order, so the prompter and the port exist before the dialog
  // that is given them, and ui is built after the dialog it wraps.
  testing::ScriptedPrompter prompter;
  testing::ScriptedChipPort* port = new testing::ScriptedChipPort;  // owned by the dialog
  // This lister reports a single path, which is why the port list starts with one entry and no
  // selection.
  MainDialog dialog{prompter, [] { return QList<PortChoice>{QStringLiteral("/dev/ttyUSB0")}; },
                    std::unique_ptr<WindowPort>(port)};
  testing::WindowControls ui{dialog};
};

// Item 0 is the custom entry; the default is 115200. Each row's answer replaces item 0's text, and
// an empty answer puts "custorm" back even after "921600" had replaced it. The opened rate follows
// the text's leading number: "abc" opens at 0 and "  57600x" opens at 57600.
TEST_F(PortSelectionTest, BaudListAndTheCustomEntry) {
  QComboBox* baud = ui.combo(1002);
  ASSERT_EQ(baud->count(), 5);
  EXPECT_EQ(baud->itemText(0), QStringLiteral("custorm"));
  EXPECT_EQ(baud->currentText(), QStringLiteral("115200"));
  EXPECT_EQ(OpenedRate(), 115200u);

  struct Row {
    QString entered, item;
    uint32_t rate;
  };
  const Row rows[] = {
      {QStringLiteral("921600"), QStringLiteral("921600"), 921600},
      {QString(), QStringLiteral("custorm"), 0},  // cancelled or nothing typed
      {QStringLiteral("abc"), QStringLiteral("abc"), 0},
      {QStringLiteral("  57600x"), QStringLiteral("  57600x"), 57600},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entered.toStdString());
    // Choosing index 3 first means each row starts from a listed rate, not from the previous row's
    // custom text.
    ChooseBaud(3);
    // Exactly one answer is queued per row; once the queue is empty the prompter answers with an
    // empty string.
    prompter.customRates.push_back(row.entered);
    ChooseBaud(0);
    EXPECT_EQ(baud->itemText(0), row.item);
    EXPECT_EQ(baud->currentIndex(), 0);
    EXPECT_EQ(OpenedRate(), row.rate);
  }
  // Index 4 is the last of the five items.
  ChooseBaud(4);
  EXPECT_EQ(OpenedRate(), 1000000u);

  // With nothing selected the open is refused. The message list must equal one entry, so none of
  // the earlier opens, not even the one at rate 0, showed a message.
  baud->setCurrentIndex(-1);
  EXPECT_EQ(OpenedRate(), std::nullopt);
  EXPECT_EQ(prompter.messages, QStringList{QString::fromUtf8("请选择波特率")});
  EXPECT_EQ(prompter.titles, QStringList{QStringLiteral("Pellamy")});
}

// Each row types into field 1038 and leaves by button 1060, button 1061 or the close box. OK trims
// whitespace, so " 57600\t" becomes "57600", and accepts 4294967295, the largest 32-bit value.
// Either way of cancelling leaves enteredText empty and shows "It's none!" once.
TEST_F(PortSelectionTest, CustomBaudDialogButtons) {
  struct Row {
    const char* name;
    QString typed;
    const char* button;  // null: the close box
    QString entered;
    QStringList messages;
  };
  const Row rows[] = {
      {"ok", QStringLiteral("921600"), "1060", QStringLiteral("921600"), {}},
      {"ok trimmed", QStringLiteral(" 57600\t"), "1060", QStringLiteral("57600"), {}},
      {"ok largest", QStringLiteral("4294967295"), "1060", QStringLiteral("4294967295"), {}},
      {"cancel", QStringLiteral("9600"), "1061", QString(), {QStringLiteral("It's none!")}},
      {"close box", QStringLiteral("9600"), nullptr, QString(), {QStringLiteral("It's none!")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh prompter per row, so messages holds only this row's output.
    testing::ScriptedPrompter answers;
    CustomBaudDialog custom(answers);
    // The dialog is shown first so that isVisible turning false proves it was closed.
    custom.show();
    custom.findChild<QLineEdit*>(QStringLiteral("1038"))->setText(row.typed);
    if (row.button != nullptr) {
      custom.findChild<QPushButton*>(QString::fromLatin1(row.button))->click();
    } else {
      custom.close();
    }
    EXPECT_FALSE(custom.isVisible());
    EXPECT_EQ(custom.enteredText(), row.entered);
    EXPECT_EQ(answers.messages, row.messages);
  }
}

// OK with anything but a rate says so and leaves the dialog open, the text
// selected for typing over; the corrected text is then taken.
TEST_F(PortSelectionTest, CustomBaudDialogRefusesWhatIsNotARate) {
  // Taken together the rows mean that a rate must lie in 1..4294967295 and be written in ASCII
  // digits only. Signs, zero in any spelling, trailing or inner characters, 4294967296 (one past
  // 32 bits) and non-ASCII digits are all refused, and so are empty and blank text.
  const QString refused[] = {QString(),
                             QStringLiteral("   "),
                             QStringLiteral("abc"),
                             QStringLiteral("-5"),
                             QStringLiteral("+5"),
                             QStringLiteral("0"),
                             QStringLiteral("000"),
                             QStringLiteral("115200x"),
                             QStringLiteral("115 200"),
                             QStringLiteral("4294967296"),
                             QStringLiteral("99999999999999999999"),
                             QString::fromUtf8("١٢٣")};  // digits, but not ASCII ones
  for (const QString& typed : refused) {
    SCOPED_TRACE(typed.toStdString());
    testing::ScriptedPrompter answers;
    CustomBaudDialog custom(answers);
    custom.show();
    auto* edit = custom.findChild<QLineEdit*>(QStringLiteral("1038"));
    edit->setText(typed);
    auto* ok = custom.findChild<QPushButton*>(QStringLiteral("1060"));
    ok->click();
    EXPECT_TRUE(custom.isVisible());
    // A refused OK leaves the result Rejected and enteredText empty, so a later close without a
    // valid entry yields nothing.
    EXPECT_EQ(custom.result(), QDialog::Rejected);
    EXPECT_TRUE(custom.enteredText().isEmpty());
    EXPECT_EQ(answers.messages, QStringList{QStringLiteral("please input a number!")});
    // Focus returns to the edit with the whole text selected, so the next keystrokes replace it.
    EXPECT_EQ(custom.focusWidget(), edit);
    EXPECT_EQ(edit->selectedText(), typed);

    edit->setText(QStringLiteral("9600"));
    ok->click();
    EXPECT_FALSE(custom.isVisible());
    EXPECT_EQ(custom.result(), QDialog::Accepted);
    EXPECT_EQ(custom.enteredText(), QStringLiteral("9600"));
    // The one message is still the one from the refusal; accepting adds none.
    EXPECT_EQ(answers.messages.size(), 1);
  }
}

// One prompter serves both dialogs, so the final empty check shows that neither Return nor Escape
// produced a message, unlike Cancel, which shows "It's none!".
TEST_F(PortSelectionTest, EnterTakesTheTextAndEscapeDropsIt) {
  testing::ScriptedPrompter answers;
  CustomBaudDialog enter(answers);
  enter.show();
  auto* edit = enter.findChild<QLineEdit*>(QStringLiteral("1038"));
  edit->setFocus();
  edit->setText(QStringLiteral("460800"));
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(enter.enteredText(), QStringLiteral("460800"));

  CustomBaudDialog escape(answers);
  escape.show();
  escape.findChild<QLineEdit*>(QStringLiteral("1038"))->setText(QStringLiteral("460800"));
  QTest::keyClick(&escape, Qt::Key_Escape);
  EXPECT_FALSE(escape.isVisible());
  EXPECT_TRUE(escape.enteredText().isEmpty());
  EXPECT_TRUE(answers.messages.isEmpty());
}

// The dialog starts with the lister's one port and no selection; each scan rebuilds the list and
// keeps the chosen port by its path.
TEST_F(PortSelectionTest, PortListFollowsTheSystemAndKeepsTheSelection) {
  QComboBox* ports = ui.combo(1004);
  ASSERT_EQ(ports->count(), 1);
  EXPECT_EQ(ports->currentIndex(), -1);  // the user picks

  // The scan's order is not kept: items come out sorted, "/dev/ttyACM0" first and "/dev/ttyUSB0"
  // last, and with no earlier selection none is made.
  Scan({QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyACM0"), QStringLiteral("/dev/ttyS1")});
  ASSERT_EQ(ports->count(), 3);
  EXPECT_EQ(ports->itemText(0), QStringLiteral("/dev/ttyACM0"));
  EXPECT_EQ(ports->itemText(2), QStringLiteral("/dev/ttyUSB0"));
  EXPECT_EQ(ports->currentIndex(), -1);

  // Index 2 is "/dev/ttyUSB0". After the next scan it sits at a different index and is still
  // selected, so matching goes by path, not by index.
  ports->setCurrentIndex(2);
  Scan({QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyAMA0")});
  EXPECT_EQ(ports->count(), 2);
  EXPECT_EQ(ports->currentText(), QStringLiteral("/dev/ttyUSB0"));

  Scan({QStringLiteral("/dev/ttyAMA0")});
  EXPECT_EQ(ports->count(), 1);
  EXPECT_EQ(ports->currentIndex(), -1);  // the selected port went away
}

// Each item shows its path and, in parentheses, a description; the simulated chip gets its own
// label. itemData holds the bare path. Items sort by path, so "/dev/pts/7" comes before
// "/dev/ttyS0".
TEST_F(PortSelectionTest, PortListShowsWhatIsBehindEachPathAndOpensThePath) {
  QComboBox* ports = ui.combo(1004);
  const QString cp2102 = QStringLiteral("CP2102 USB to UART Bridge Controller");
  Scan({{QStringLiteral("/dev/ttyUSB0"), cp2102}, SimulatedChipChoice(QStringLiteral("/dev/pts/7")),
                    QStringLiteral("/dev/ttyS0")});
  const QStringList shown = {QString::fromUtf8("/dev/pts/7 (模拟芯片)"), QStringLiteral("/dev/ttyS0"),
                             QStringLiteral("/dev/ttyUSB0 (CP2102 USB to UART Bridge Controller)")};
  ASSERT_EQ(ports->count(), shown.size());
  for (int i = 0; i < ports->count(); ++i) EXPECT_EQ(ports->itemText(i), shown[i]);
  EXPECT_EQ(ports->itemData(0).toString(), QStringLiteral("/dev/pts/7"));

  // Another adapter took the name: the text follows, the selection stays.
  ports->setCurrentIndex(2);
  // The selection survives although its text changed, which shows that the match is made on the
  // path in itemData.
  Scan({{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART")}});
  ASSERT_EQ(ports->count(), 1);
  EXPECT_EQ(ports->currentText(), QStringLiteral("/dev/ttyUSB0 (FT232R USB UART)"));

  // The open logs the bare path, not the shown text, so opening reads the item's data.
  ui.button(1066)->click();
  ASSERT_EQ(port->opens.size(), 1u);
  EXPECT_EQ(port->opens.back().first, "/dev/ttyUSB0");
  ui.button(1066)->click();
}

TEST(PortScannerTest, ScansOnItsWorkerUntilPaused) {
  // The counter is atomic because the scan function runs on the scanner's worker while the test
  // thread reads it.
  std::atomic<int> scans{0};
  PortScanner scanner([&] {
    ++scans;
    return QList<PortChoice>{QStringLiteral("/dev/ttyUSB%1").arg(scans.load())};
  });
  QSignalSpy found(&scanner, &PortScanner::PortsFound);
  scanner.Start(10);
  ASSERT_TRUE(found.wait(2000));
  EXPECT_TRUE(found.last().at(0).value<QList<PortChoice>>().first().path.startsWith(QStringLiteral("/dev/ttyUSB")));
  // After one scan that was in flight is allowed to finish, at most one more call and no signal
  // may happen during the 100 ms; Resume must bring the signals back.
  scanner.Pause();
  QTest::qWait(30);  // a scan in flight when paused may still finish
  found.clear();
  const int before = scans.load();
  QTest::qWait(100);
  EXPECT_LE(scans.load(), before + 1);
  EXPECT_TRUE(found.isEmpty());
  scanner.Resume();
  EXPECT_TRUE(found.wait(2000));
}

}  // namespace
}  // namespace corvel::app
