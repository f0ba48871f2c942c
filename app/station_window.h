// The operator's window of a production station: the station core's ports,
// each on a worker thread of its own, shown as one tile per port. The
// window's thread never waits for a chip: each port's events are posted to it.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/station_launch.h"
#include "app/station_view.h"
#include "base/result.h"
#include "run/outcome.h"
#include "run/port_attempt.h"

class QCloseEvent;

namespace corvel::station {
class StationCore;
class PortClaims;
}

namespace corvel::app {

// The operator's words for a failed board: what went wrong and what to do.
struct FailureWords {
  QString reason;
  QString advice;
};
FailureWords WordsFor(run::Outcome outcome);

class Prompter;
class StationWindow;

// Opens a station's window (it deletes itself when closed) and starts its
// ports; what went wrong is shown through `prompter`. Null when the recipe or
// the store could not be opened.
StationWindow* OpenStationWindow(const StationLaunch& launch, Prompter& prompter, QWidget* messageParent = nullptr);

class StationWindow : public QWidget {
  Q_OBJECT
 public:
  explicit StationWindow(StationLaunch launch, QWidget* parent = nullptr);
  ~StationWindow() override;

  // Reads the recipe whole and opens the store; the text to show when not.
  Result<void> Open();
  // Every port starts waiting for its chips; the text to show when a port
  // is another station's. Nothing when no port is given or it runs already.
  Result<void> Start();
  // Every port's chip in progress is stopped and recorded as interrupted,
  // every port disconnects and closes; returns at once.
  void Stop();
  bool running() const { return !workers_.empty(); }
  StationView& view() { return *view_; }
  // What a port's tile shows now.
  const TileView& tile(int index) const { return tiles_.at(static_cast<size_t>(index)).view; }
  void Retranslate();

 signals:
  // Every port has ended after a stop.
  void stopped();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Worker;
  struct Tile {
    TileView view;
    bool retrying = false;
    QElapsedTimer lookingFor;  // since the port last looked for a chip without one answering
    std::optional<uint32_t> lastChip;
    run::Outcome failure = run::Outcome::kOk;  // what a red tile says  // the last chip passed or failed, not done again after a restart
  };

  void OnEvent(int index, run::PortEvent event, const run::RunRecord& record);
  void OnPortEnded(int index, run::Outcome outcome, const QString& why);
  void Refresh();
  void ShowHeader();

  StationLaunch launch_;
  std::unique_ptr<station::StationCore> core_;
  std::unique_ptr<station::PortClaims> claims_;
  std::unique_ptr<run::AttemptPlan> plan_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<Tile> tiles_;
  StationView* view_;
  QTimer refresh_;
  QElapsedTimer runningFor_;
  double secondsBefore_ = 0;  // the earlier runs' time, for boards per hour
  int firstPass_ = 0;
  int ended_ = 0;
  bool stopping_ = false;
  bool closeWhenStopped_ = false;
};

}  // namespace corvel::app
