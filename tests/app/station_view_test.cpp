// The operator's station view as a production line sees it, at 1366x768:
// each state's colour filling its tile and its words, the grid for 1 to 16
// ports, the buttons, and the captions in English.
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QProgressBar>
#include <QRegion>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

#include "app/station_view.h"
#include "tests/support/cjk.h"
#include "text/translation.h"

namespace corvel::app {
namespace {

class StationViewTest : public ::testing::Test {
 protected:
  // The size is fixed and eight ports are set before showing. The wait for exposure lets grab
  // capture painted pixels, and the size assertion makes sure every geometry check runs at
  // 1366x768.
  void SetUp() override {
    view.resize(1366, 768);
    view.SetPortCount(8);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_EQ(view.size(), QSize(1366, 768));
  }
  // Some tests switch to English; this restores Chinese, which the other tests' expected texts
  // assume.
  void TearDown() override { text::SetLanguage(text::Language::kChinese); }

  QLabel* Label(int index, const char* name) { return view.tile(index)->findChild<QLabel*>(QString::fromLatin1(name)); }

  // The visible texts of a tile from top to bottom, the progress bar's as "bar N".
  QStringList Shown(int index) {
    QWidget* tile = view.tile(index);
    QMap<int, QString> byPlace;
    for (QLabel* label : tile->findChildren<QLabel*>()) {
      // The key y*10000+x sorts by row and then by column while x stays below 10000, and QMap
      // iterates keys in ascending order. For example a label at (12, 40) gets 400012 and comes
      // before one at (0, 41), which gets 410000.
      if (label->isVisible() && !label->text().isEmpty()) byPlace.insert(label->y() * 10000 + label->x(), label->text());
    }
    auto* bar = tile->findChild<QProgressBar*>();
    // The bar is listed only while visible and is shown by its value, so a hidden bar is left out.
    if (bar->isVisible()) byPlace.insert(bar->y() * 10000 + bar->x(), QStringLiteral("bar %1").arg(bar->value()));
    return byPlace.values();
  }

  // The tile's rectangle in the view.
  QRect Place(int index) { return QRect(view.tile(index)->mapTo(&view, QPoint(0, 0)), view.tile(index)->size()); }

  // The colour most pixels of the region have: the background, whatever
  // text or bar sits on it.
  static QColor Dominant(const QImage& image, const QRect& region) {
    QMap<QRgb, int> counts;
    for (int y = region.top(); y <= region.bottom(); y += 2) {
      // Every second pixel in both directions is sampled, about a quarter of the region. Alpha is
      // forced to opaque, so no key can be 0, and that lets 0 mean "none chosen yet".
      for (int x = region.left(); x <= region.right(); x += 2) ++counts[image.pixel(x, y) | 0xFF000000u];
    }
    QRgb best = 0;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
      // With the strict comparison, on a tie the colour with the smaller key wins, because QMap
      // visits keys in order.
      if (best == 0 || it.value() > counts[best]) best = it.key();
    }
    return QColor(best);
  }

  // Needs an exact match on one pixel, so anti-aliased text passes only through its fully coloured
  // pixels.
  static bool Holds(const QImage& image, const QRect& region, QColor colour) {
    for (int y = region.top(); y <= region.bottom(); ++y) {
      for (int x = region.left(); x <= region.right(); ++x) {
        if (QColor(image.pixel(x, y)) == colour) return true;
      }
    }
    return false;
  }

  StationView view;
};

TEST_F(StationViewTest, EachStateFillsItsTileWithItsColourAndSaysItsWord) {
  struct Row {
    TileState state;
    QRgb colour;
    const char* word;
    QRgb text;
  };
  // The waiting-for-store row is the only one whose text colour is black rather than white.
  const Row rows[] = {
      {TileState::kWaiting, 0x616161, "等待芯片", 0xFFFFFF},
      {TileState::kWorking, 0x1565C0, "正在烧录", 0xFFFFFF},
      {TileState::kPassed, 0x2E7D32, "通过", 0xFFFFFF},
      {TileState::kFailed, 0xC62828, "失败", 0xFFFFFF},
      {TileState::kWaitingForStore, 0xFF8F00, "等待记录库", 0x000000},
      {TileState::kAdapterMissing, 0x212121, "适配器未连接", 0xFFFFFF},
      {TileState::kStopped, 0x9E9E9E, "已停止", 0xFFFFFF},
  };
  // SetUp made eight tiles; seven get a state and tile 7 keeps its default.
  for (int i = 0; i < 7; ++i) {
    TileView tile;
    tile.port = QStringLiteral("ttyUSB%1").arg(i);
    tile.state = rows[i].state;
    tile.detail = QStringLiteral("下载应用程序");
    tile.percent = 40;
    view.ShowTile(i, tile);
  }
  // One grab after all seven tiles are set, so every check reads the same frame.
  const QImage shot = view.grab().toImage();
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(rows[i].word);
    const QRect tile = Place(i);
    // The middle ninth of the tile; Dominant's majority vote keeps the word drawn there from
    // outweighing the background.
    const QRect middle(tile.x() + tile.width() / 3, tile.y() + tile.height() / 3, tile.width() / 3, tile.height() / 3);
    EXPECT_EQ(Dominant(shot, middle), QColor(rows[i].colour)) << Dominant(shot, middle).name().toStdString();
    // The corners too: the whole tile, not a frame or a band.
    EXPECT_EQ(QColor(shot.pixel(tile.topLeft() + QPoint(1, 1))), QColor(rows[i].colour));
    EXPECT_EQ(QColor(shot.pixel(tile.bottomRight() - QPoint(1, 1))), QColor(rows[i].colour));
    QLabel* state = Label(i, "state");
    EXPECT_EQ(state->text(), QString::fromUtf8(rows[i].word));
    // The text colour need only appear somewhere inside the state label's rectangle.
    EXPECT_TRUE(Holds(shot, QRect(state->mapTo(&view, QPoint(0, 0)), state->size()), QColor(rows[i].text)));
  }
}

TEST_F(StationViewTest, TheTilesFillTheAreaUnderTheHeaderInEqualSizesWithLargeWords) {
  struct Row {
    int count;
    int tiles;
    int columns;
  };
  // Zero ports still shows one tile, and forty are capped at sixteen in four columns.
  const Row rows[] = {{1, 1, 1}, {8, 8, 4}, {16, 16, 4}, {0, 1, 1}, {40, 16, 4}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.count);
    view.SetPortCount(row.count);
    ASSERT_NE(view.tile(row.tiles - 1), nullptr);
    // The tile just past the last one is null, and the ShowTile on it must be ignored without
    // effect.
    EXPECT_EQ(view.tile(row.tiles), nullptr);
    view.ShowTile(row.tiles, TileView{});  // beyond the grid: ignored
    QRegion covered;
    for (int i = 0; i < row.tiles; ++i) {
      const QRect place = Place(i);
      EXPECT_TRUE(view.tile(i)->isVisible());
      EXPECT_TRUE(view.rect().contains(place)) << i;
      EXPECT_EQ(place.size(), Place(0).size()) << i;
      // The region grows tile by tile, so any overlap with an earlier tile is caught.
      EXPECT_FALSE(covered.intersects(place)) << i;
      covered += place;
      QLabel* state = Label(i, "state");
      EXPECT_GE(state->font().pixelSize(), 20);
      EXPECT_TRUE(state->isVisible());
      // The label must be at least one line of its font high and lie inside its tile, so the word
      // is not clipped.
      EXPECT_GE(state->height(), state->fontMetrics().height());
      EXPECT_TRUE(view.tile(i)->rect().contains(state->geometry()));
    }
    std::set<int> columns;
    // Distinct left edges count the columns.
    for (int i = 0; i < row.tiles; ++i) columns.insert(Place(i).x());
    EXPECT_EQ(static_cast<int>(columns.size()), row.columns);
    // Under the header, down to the bottom and across the whole width,
    // but for the odd pixels that equal sizes leave.
    const QRect all = covered.boundingRect();
    EXPECT_GT(all.top(), view.startButton()->geometry().bottom());
    // The slack is 6 pixels plus one per column or row plus one more. For 16 tiles in 4 columns
    // that is 11 on the right, and with 16/4 = 4 rows also 11 at the bottom.
    EXPECT_LE(view.width() - all.right(), 6 + row.columns + 1);
    EXPECT_LE(view.height() - all.bottom(), 6 + row.tiles / row.columns + 1);
  }
  // One port: the words far larger than on sixteen.
  view.SetPortCount(1);
  // Back from forty to one port: the single tile must use a font of at least 60 pixels.
  EXPECT_GE(Label(0, "state")->font().pixelSize(), 60);
}

// TileColumns chooses the column count for a tile count in a given area. A tall, narrow area puts
// four tiles in one column, and an empty size still yields four columns for sixteen.
TEST(TileColumns, TheLargestTilesForTheArea) {
  struct Row {
    int count;
    QSize area;
    int columns;
  };
  const QSize screen(1354, 680);  // under the header at 1366x768
  const Row rows[] = {
      {1, screen, 1},  {2, screen, 2},  {4, screen, 2},  {6, screen, 3},          {8, screen, 4},
      {9, screen, 3},  {12, screen, 4}, {16, screen, 4}, {4, QSize(400, 1000), 1}, {16, QSize(), 4},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(TileColumns(row.count, row.area), row.columns) << row.count << " in " << row.area.width() << "x"
                                                             << row.area.height();
  }
}

TEST_F(StationViewTest, UnderTheWordEachStateShowsItsOwnLines) {
  struct Row {
    const char* name;
    TileView tile;
    QStringList shown;
  };
  // Every tile shares the port, the adapter and the counts, so only the state's own lines differ
  // between rows.
  const auto make = [](TileState state, const char* detail, const char* advice, int percent, const char* number,
                       const char* serial) {
    TileView tile;
    tile.port = QStringLiteral("ttyUSB3");
    tile.adapter = QStringLiteral("FT232R USB UART");
    tile.state = state;
    tile.detail = QString::fromUtf8(detail);
    tile.advice = QString::fromUtf8(advice);
    tile.percent = percent;
    tile.number = QString::fromLatin1(number);
    tile.serial = QString::fromLatin1(serial);
    tile.passed = 12;
    tile.failed = 3;
    return tile;
  };
  const QString top[] = {QStringLiteral("ttyUSB3"), QStringLiteral("FT232R USB UART")};
  const QString counters = QStringLiteral("通过 12 / 失败 3");
  // A percent of -1 hides the bar; an empty number drops the board-number line. The waiting row
  // sets stale detail, advice, percent, number and serial, and none of them may show.
  const Row rows[] = {
      {"working", make(TileState::kWorking, "下载应用程序", "", 42, "", "0x1"),
       {top[0], top[1], QStringLiteral("正在烧录"), QStringLiteral("下载应用程序"), QStringLiteral("bar 42"), counters}},
      {"working without a bar", make(TileState::kWorking, "连接芯片", "", -1, "", ""),
       {top[0], top[1], QStringLiteral("正在烧录"), QStringLiteral("连接芯片"), counters}},
      {"passed", make(TileState::kPassed, "", "", -1, "A00017", "0x12345678"),
       {top[0], top[1], QStringLiteral("通过"), QStringLiteral("板号 A00017"), QStringLiteral("序列号 0x12345678"),
        counters}},
      {"passed without a number", make(TileState::kPassed, "", "", -1, "", "0x12345678"),
       {top[0], top[1], QStringLiteral("通过"), QStringLiteral("序列号 0x12345678"), counters}},
      {"failed", make(TileState::kFailed, "芯片没有应答", "重新放置芯片后再试", -1, "", "0x0000BEEF"),
       {top[0], top[1], QStringLiteral("失败"), QStringLiteral("芯片没有应答"), QStringLiteral("重新放置芯片后再试"),
        QStringLiteral("序列号 0x0000BEEF"), counters}},
      {"waiting for the store", make(TileState::kWaitingForStore, "记录库无法连接", "", -1, "", ""),
       {top[0], top[1], QStringLiteral("等待记录库"), QStringLiteral("记录库无法连接"), counters}},
      {"waiting", make(TileState::kWaiting, "stale", "stale", 10, "A1", "0x1"),
       {top[0], top[1], QStringLiteral("等待芯片"), counters}},
  };
  view.SetPortCount(16);  // the smallest tiles still have room for every line
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    view.ShowTile(5, row.tile);
    // On a failure the actual lines are printed joined by '|' for reading.
    EXPECT_EQ(Shown(5), row.shown) << Shown(5).join(u'|').toStdString();
    for (QLabel* label : view.tile(5)->findChildren<QLabel*>()) {
      if (!label->isVisible()) continue;
      EXPECT_TRUE(view.tile(5)->rect().contains(label->geometry())) << label->objectName().toStdString();
    }
  }
}

TEST_F(StationViewTest, StartAndStopFollowWhetherTheStationRuns) {
  QSignalSpy starts(&view, &StationView::startClicked);
  QSignalSpy stops(&view, &StationView::stopClicked);
  // The spies are not cleared between passes. The start count stays 1 because a disabled button
  // ignores the click, and stop counts only once it is enabled.
  for (const bool running : {false, true}) {
    HeaderView header;
    header.running = running;
    view.ShowHeader(header);
    EXPECT_EQ(view.startButton()->isEnabled(), !running);
    EXPECT_EQ(view.stopButton()->isEnabled(), running);
    QTest::mouseClick(view.startButton(), Qt::LeftButton);
    QTest::mouseClick(view.stopButton(), Qt::LeftButton);
    EXPECT_EQ(starts.count(), 1);  // once, when stopped
    EXPECT_EQ(stops.count(), running ? 1 : 0);
  }
  EXPECT_EQ(view.startButton()->text(), QStringLiteral("开始"));
  EXPECT_EQ(view.stopButton()->text(), QStringLiteral("停止"));
}

TEST_F(StationViewTest, RetranslateSaysEverythingAgainInTheNewLanguage) {
  HeaderView header;
  header.recipe = QStringLiteral("board-a");
  header.sha = QStringLiteral("0123456789ab");
  header.database = QStringLiteral("postgresql://line@db/corvel");
  header.passed = 3;
  header.failed = 1;
  header.firstPassYield = 0.75;
  header.perHour = 118.6;
  // 0.75 is shown as 75.0%, and 118.6 per hour is rounded to 119.
  view.ShowHeader(header);
  auto* yield = view.findChild<QLabel*>(QStringLiteral("yield"));
  EXPECT_EQ(yield->text(), QStringLiteral("首次通过率 75.0%"));
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("rate"))->text(), QStringLiteral("每小时 119 块"));

  const TileState states[] = {TileState::kWaiting, TileState::kWorking,        TileState::kPassed,
                              TileState::kFailed,  TileState::kWaitingForStore, TileState::kAdapterMissing,
                              TileState::kStopped};
  view.SetPortCount(16);
  for (int i = 0; i < 16; ++i) {
    TileView tile;
    tile.port = QStringLiteral("ttyUSB%1").arg(i);
    // i % 7 cycles through all seven states, so tile 2 is kPassed with the number "A2".
    tile.state = states[i % 7];
    tile.number = QStringLiteral("A%1").arg(i);
    tile.serial = QStringLiteral("0x%1").arg(i);
    view.ShowTile(i, tile);
  }

  text::SetLanguage(text::Language::kEnglish);
  // Retranslate must rebuild every text from the stored values. Tile 2's counts read 0 because
  // these TileViews never set passed or failed.
  view.Retranslate();
  EXPECT_EQ(view.startButton()->text(), QStringLiteral("Start"));
  EXPECT_EQ(view.stopButton()->text(), QStringLiteral("Stop"));
  EXPECT_EQ(yield->text(), QStringLiteral("First-pass yield 75.0%"));
  EXPECT_EQ(Label(2, "state")->text(), QStringLiteral("Passed"));
  EXPECT_EQ(Label(2, "detail")->text(), QStringLiteral("Board number A2"));
  EXPECT_EQ(Label(2, "counters")->text(), QStringLiteral("Passed 0 / failed 0"));
  // No label anywhere in the view may keep Chinese text after the switch.
  for (QLabel* label : view.findChildren<QLabel*>()) {
    EXPECT_FALSE(testing::HasCjk(label->text().toStdString())) << label->text().toStdString();
  }
  // The longer English words still read from a metre on the smallest tiles.
  for (int i = 0; i < 16; ++i) EXPECT_GE(Label(i, "state")->font().pixelSize(), 20) << Label(i, "state")->text().toStdString();

  // Switching back shows that Retranslate works in both directions, not only into English.
  text::SetLanguage(text::Language::kChinese);
  view.Retranslate();
  EXPECT_EQ(Label(2, "state")->text(), QStringLiteral("通过"));
  EXPECT_EQ(view.startButton()->text(), QStringLiteral("开始"));
}

}  // namespace
}  // namespace corvel::app
