// The operator's window against simulated chips on pseudo-terminals: tiles
// that start by themselves, pass and fail as the chips do, a stop or a close
// that ends every port, and records that say what the tiles showed.
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/station_window.h"
#include "base/sha256.h"
#include "sim/faults.h"
#include "station/recipe.h"
#include "text/message.h"
#include "store/store.h"
#include "tests/support/hex_writer.h"
#include "tests/support/sim_chip.h"
#include "tests/support/temp_dir.h"

namespace corvel::app {
namespace {

using testing::SimChip;

constexpr int kWaitMillis = 30000;

// A recipe for one application image and a board number from 1000.
struct Line {
  testing::TempDir dir;
  std::string recipe = dir.Path("line.toml");
  std::string db = dir.Path("records.db");

  explicit Line(size_t imageSize = 2048) {
    std::vector<uint8_t> image(imageSize);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    const std::string hex = testing::HexText(image);
    dir.Write("app.hex", hex);
    station::Recipe made;
    made.name = "widget";
    made.files.push_back({station::RecipeFile::kApp, "app.hex", Sha256Hex(hex)});
    made.number = station::NumberRule{std::nullopt, 0x70000, 4, 1000, std::nullopt};
    dir.Write("line.toml", station::WriteRecipe(made));
  }

  StationLaunch Launch(const std::vector<const SimChip*>& chips) const {
    StationLaunch launch;
    launch.recipe = recipe;
    launch.db = db;
    launch.name = "s1";
    for (const SimChip* chip : chips) launch.ports.push_back(chip->path);
    return launch;
  }

  std::vector<store::AttemptRow> Attempts() const {
    auto opened = store::OpenStore(db, store::OpenMode::kExisting);
    EXPECT_TRUE(opened) << opened.error().text;
    if (!opened) return {};
    auto rows = (*opened)->Attempts("");
    EXPECT_TRUE(rows) << rows.error().text;
    return rows ? *rows : std::vector<store::AttemptRow>{};
  }
};

sim::ModelOptions Boards(std::vector<uint32_t> serials) {
  sim::ModelOptions model;
  model.boards = std::move(serials);
  return model;
}

bool AllIn(const StationWindow& window, int count, TileState state) {
  for (int i = 0; i < count; ++i) {
    if (window.tile(i).state != state) return false;
  }
  return true;
}

// Four ports, two boards each seated in turn: every tile goes from waiting to
// passed by itself, then again for its second board; the second board, left
// seated, is not done again; the records hold what the tiles showed.
TEST(StationWindow, TilesPassEachBoardOnceAndTheRecordsSayWhatTheyShowed) {
  Line line;
  SimChip a(Boards({0xA1, 0xA2})), b(Boards({0xB1, 0xB2})), c(Boards({0xC1, 0xC2})), d(Boards({0xD1, 0xD2}));
  StationWindow window(line.Launch({&a, &b, &c, &d}));
  ASSERT_TRUE(window.Open().ok());
  window.show();
  ASSERT_TRUE(window.Start().ok());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (int i = 0; i < 4; ++i) {
          if (window.tile(i).passed < 2) return false;
        }
        return true;
      },
      kWaitMillis));
  // Three more seconds with every second board seated: nothing is done again.
  QTest::qWait(3000);
  ASSERT_TRUE(AllIn(window, 4, TileState::kPassed));

  std::map<std::string, std::string> shown;  // serial -> the number its tile showed last
  for (int i = 0; i < 4; ++i) {
    const TileView& tile = window.tile(i);
    EXPECT_EQ(tile.passed, 2);
    EXPECT_EQ(tile.failed, 0);
    EXPECT_FALSE(tile.number.isEmpty());
    shown[tile.serial.toStdString()] = tile.number.toStdString();
  }
  // Stopped and started again with the same boards seated: still not done again.
  window.Stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.running(); }, kWaitMillis));
  ASSERT_TRUE(window.Start().ok());
  QTest::qWait(2500);
  EXPECT_TRUE(AllIn(window, 4, TileState::kPassed));
  window.Stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.running(); }, kWaitMillis));

  const std::vector<store::AttemptRow> rows = line.Attempts();
  ASSERT_EQ(rows.size(), 8u);
  std::vector<uint64_t> numbers;
  for (const store::AttemptRow& row : rows) {
    EXPECT_EQ(row.result, "ok");
    ASSERT_TRUE(row.number && row.chipSerial);
    numbers.push_back(*row.number);
    const std::string serial = text::Format("0x{:08X}", *row.chipSerial);
    if (shown.count(serial) != 0) {
      EXPECT_EQ(shown[serial], std::to_string(*row.number)) << serial;
    }
  }
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<uint64_t>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007}));
  EXPECT_EQ(shown.size(), 4u);
}

// A chip that refuses a block goes red with the reason in an operator's
// words, and its record says so; the other ports pass meanwhile.
TEST(StationWindow, ARefusedBlockTurnsItsTileRedWhileTheOthersPass) {
  Line line;
  sim::ModelOptions refusing = Boards({0xF1});
  ASSERT_TRUE(sim::ParseFault("nak-block:2", refusing.faults).ok());
  SimChip a(Boards({0xA1})), bad(refusing), c(Boards({0xC1}));
  StationWindow window(line.Launch({&a, &bad, &c}));
  ASSERT_TRUE(window.Open().ok());
  window.show();
  ASSERT_TRUE(window.Start().ok());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return window.tile(0).state == TileState::kPassed && window.tile(1).state == TileState::kFailed &&
               window.tile(2).state == TileState::kPassed;
      },
      kWaitMillis));
  const TileView& red = window.tile(1);
  EXPECT_EQ(red.detail, WordsFor(run::Outcome::kChipRefused).reason);
  EXPECT_FALSE(red.advice.isEmpty());
  EXPECT_EQ(red.serial, QStringLiteral("0x000000F1"));
  EXPECT_EQ(red.failed, 1);
  // The window's language switch says the reason again in English.
  text::SetLanguage(text::Language::kEnglish);
  window.Retranslate();
  EXPECT_EQ(window.tile(1).detail, QStringLiteral("The chip refused the writing"));
  text::SetLanguage(text::Language::kChinese);
  window.Stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.running(); }, kWaitMillis));

  const std::vector<store::AttemptRow> rows = line.Attempts();
  ASSERT_EQ(rows.size(), 3u);
  for (const store::AttemptRow& row : rows) {
    EXPECT_EQ(row.result, row.chipSerial == 0xF1u ? "chip-refused" : "ok") << row.port;
  }
}

// A stop, by the Stop button or by closing the window, while every port
// transfers: each port disconnects its chip, the window ends within 10 s,
// and each board's record says interrupted, never ok.
TEST(StationWindow, StopAndCloseDuringATransferEndEveryPortAndRecordInterrupted) {
  for (const bool byClosing : {false, true}) {
    SCOPED_TRACE(byClosing ? "closing the window" : "the Stop button");
    Line line(96 * 1024);  // several seconds at 115200
    SimChip a(Boards({0xA1}), /*pace=*/true), b(Boards({0xB1}), /*pace=*/true);
    StationWindow window(line.Launch({&a, &b}));
    ASSERT_TRUE(window.Open().ok());
    window.show();
    ASSERT_TRUE(window.Start().ok());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.tile(0).percent > 5 && window.tile(1).percent > 5; }, kWaitMillis));
    ASSERT_TRUE(AllIn(window, 2, TileState::kWorking));

    QElapsedTimer stopping;
    stopping.start();
    if (byClosing) {
      window.close();
    } else {
      QTest::mouseClick(window.view().stopButton(), Qt::LeftButton);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.running(); }, 10000));
    EXPECT_LT(stopping.elapsed(), 10000);
    EXPECT_EQ(window.isVisible(), !byClosing);
    // The paced chip takes in the disconnect at the line's pace, after the
    // window has handed it over and closed the port.
    for (SimChip* chip : {&a, &b}) EXPECT_TRUE(chip->TookDisconnect());

    const std::vector<store::AttemptRow> rows = line.Attempts();
    ASSERT_EQ(rows.size(), 2u);
    for (const store::AttemptRow& row : rows) EXPECT_EQ(row.result, "interrupted") << row.port;
  }
}

}  // namespace
}  // namespace corvel::app
