// The operator's station view: what a production line reads from a metre
// away. It only shows values it is given (TileView, HeaderView); the station
// that produces them lives elsewhere.
#pragma once

#include <QColor>
#include <QSize>
#include <QString>
#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace corvel::app {

// What one port's tile shows.
enum class TileState {
  kWaiting,          // waiting for a board: grey (#616161)
  kWorking,          // working: blue (#1565C0), the stage's words and a progress bar
  kPassed,           // green (#2E7D32), the board number and the chip's serial number
  kFailed,           // red (#C62828), the reason in an operator's words and what to do
  kWaitingForStore,  // amber (#FF8F00, black text), waiting for the database
  kAdapterMissing,   // dark (#212121), the adapter is missing / unplugged
  kStopped,          // the station is stopped: grey, dimmer (#9E9E9E)
};

struct TileView {
  QString port;     // the port's short name, "ttyUSB0"
  QString adapter;  // the adapter's product where known, else empty
  TileState state = TileState::kWaiting;
  QString detail;   // kWorking: the stage ("下载应用程序"); kFailed / kAdapterMissing / kWaitingForStore: the reason
  QString advice;   // kFailed: what to do ("重新放置芯片后再试" ...); may be empty
  int percent = -1; // kWorking: 0..100, -1: no bar
  QString number;   // kPassed: the board number, may be empty (recipe without numbers)
  QString serial;   // kPassed/kFailed: the chip's serial number "0x12345678", may be empty
  int passed = 0;   // counters since the station started
  int failed = 0;
};

struct HeaderView {
  QString recipe;       // the recipe's name
  QString sha;          // first 12 hex digits of its SHA-256
  QString database;     // the database as shown to people (password masked already)
  int passed = 0;
  int failed = 0;
  double firstPassYield = -1;  // 0..1, -1: no board yet
  double perHour = -1;         // boards per hour, -1: not yet known
  bool running = false;        // Start disabled while running, Stop enabled; and the reverse
};

// The tile's background for a state, and the colour of its text.
QColor TileColor(TileState state);
QColor TileTextColor(TileState state);

// The number of columns that gives `count` tiles the largest size in `area`.
int TileColumns(int count, QSize area);

class StationTile;

// The operator's station view: a header (recipe, database, totals, yield,
// boards per hour, Start and Stop) over a grid of one tile per port that
// fills the widget.
class StationView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxPorts = 16;

  explicit StationView(QWidget* parent = nullptr);
  void SetPortCount(int count);             // 1..16 (clamp beyond); rebuilds the grid
  void ShowTile(int index, const TileView& view);
  void ShowHeader(const HeaderView& view);
  void Retranslate();                       // the window's language changed: redraw captions
  // For tests: the tile widget at index, and the two buttons.
  QWidget* tile(int index) const;
  QPushButton* startButton() const;
  QPushButton* stopButton() const;
 signals:
  void startClicked();
  void stopClicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void RenderHeader();
  void PlaceTiles();

  QVBoxLayout* layout_ = nullptr;
  QLabel* recipeLabel_ = nullptr;
  QLabel* databaseLabel_ = nullptr;
  QLabel* totalsLabel_ = nullptr;
  QLabel* yieldLabel_ = nullptr;
  QLabel* rateLabel_ = nullptr;
  QPushButton* startButton_ = nullptr;
  QPushButton* stopButton_ = nullptr;
  // The tiles sit directly on this area and are placed by PlaceTiles, so
  // that every tile gets the same size whatever their texts ask for.
  QWidget* grid_ = nullptr;
  std::vector<StationTile*> tiles_;
  HeaderView header_;
};

}  // namespace corvel::app
