#include "app/station_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/prompter.h"
#include "app/utf8_text.h"
#include "run/station_loop.h"
#include "serial/port_list.h"
#include "station/station_core.h"
#include "text/message.h"

namespace corvel::app {

namespace {

using run::Outcome;
using run::PortEvent;

// A board that was shown passed or failed is taken for gone once no chip
// has answered the port for this long: a seated chip answers again within a
// second or so (the pause between attempts, then a burst).
constexpr qint64 kBoardGoneMillis = 3000;
constexpr int kRefreshMillis = 100;

// The port's name as a tile shows it: "ttyUSB0" for "/dev/ttyUSB0".
QString ShortName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return FromUtf8(slash == std::string::npos ? path : path.substr(slash + 1));
}

std::string DevicePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path device = std::filesystem::weakly_canonical(path, error);
  return error ? path : device.string();
}

// A passed or failed board is shown until it is taken off.
bool ShowsBoard(const TileView& view) { return view.state == TileState::kPassed || view.state == TileState::kFailed; }

QString SerialText(const run::RunRecord& record) {
  return record.serial ? FromUtf8(text::Format("0x{:08X}", *record.serial)) : QString();
}

// Lines go where an engineer who started the window from a terminal sees
// them, each whole and after its port's name.
std::mutex& OutputMutex() {
  static std::mutex mutex;
  return mutex;
}

void WriteLine(std::FILE* stream, const std::string& prefix, std::string_view text) {
  std::string whole = prefix;
  whole += text;
  if (whole.empty() || whole.back() != '\n') whole += '\n';
  const std::lock_guard lock(OutputMutex());
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
}

}  // namespace

FailureWords WordsFor(Outcome outcome) {
  const auto words = [](std::string_view reason, std::string_view advice) {
    return FailureWords{FromUtf8(reason), FromUtf8(advice)};
  };
  switch (outcome) {
    case Outcome::kNoAnswer:
      return words(text::Say("芯片没有应答"), text::Say("重新放好芯片后再试"));
    case Outcome::kChipRefused:
      return words(text::Say("芯片拒绝了写入"), text::Say("重新放好芯片再试, 仍失败则放入不良品盒"));
    case Outcome::kMismatch:
      return words(text::Say("校验不一致"), text::Say("放入不良品盒"));
    case Outcome::kRefused:
      return words(text::Say("芯片拒绝了握手"), text::Say("放入不良品盒, 并告知工程师"));
    case Outcome::kNumbersExhausted:
      return words(text::Say("板号已用完"), text::Say("请告知工程师"));
    case Outcome::kNumberTaken:
      return words(text::Say("芯片上已有别的板号"), text::Say("放入不良品盒, 并告知工程师"));
    case Outcome::kStore:
      return words(text::Say("记录库写入失败"), text::Say("请告知工程师"));
    case Outcome::kPortLost:
    case Outcome::kPort:
      return words(text::Say("适配器断开"), text::Say("检查连线, 然后重新放好芯片"));
    case Outcome::kInterrupted:
      return words(text::Say("已中断"), text::Say("重新放好芯片"));
    case Outcome::kOk:
    case Outcome::kSkipped:
    case Outcome::kNoSync:
    case Outcome::kInput:
      break;
  }
  return words(text::Say("烧录失败"), text::Say("重新放好芯片后再试"));
}

// One port: its session on a thread of its own. The sink keeps the port's
// last line for its tile's stage.
struct StationWindow::Worker : run::PortSink {
  explicit Worker(std::string path) : prefix(ShortName(path).toStdString() + ": "), session(*this) {
    record.port = std::move(path);
  }

  void AppendLine(std::string_view line) override {
    {
      const std::lock_guard lock(mutex);
      lastLine.assign(line);
    }
    WriteLine(stdout, prefix, line);
  }
  void AppendText(std::string_view) override {}
  void Clear() override {}
  void AppendHint(std::string_view hint) override { WriteLine(stderr, prefix, hint); }
  void AppendError(std::string_view text) override {
    {
      const std::lock_guard lock(mutex);
      lastError.assign(text);
    }
    WriteLine(stderr, prefix, text);
  }
  std::string LastLine() {
    const std::lock_guard lock(mutex);
    return lastLine;
  }
  std::string LastError() {
    const std::lock_guard lock(mutex);
    return lastError;
  }

  std::string prefix;
  run::PortSession session;
  run::RunRecord record;
  run::StationCounts counts;
  std::atomic<uint32_t> sent{0};
  std::atomic<uint32_t> total{0};
  std::atomic<bool> stopPosted{false};
  std::mutex mutex;
  std::string lastLine;
  std::string lastError;
  std::thread thread;
};

StationWindow* OpenStationWindow(const StationLaunch& launch, Prompter& prompter, QWidget* messageParent) {
  auto* window = new StationWindow(launch);
  window->setAttribute(Qt::WA_DeleteOnClose);
  if (Result<void> opened = window->Open(); !opened.ok()) {
    WriteLine(stderr, {}, opened.error().text);
    prompter.ShowMessage(messageParent, FromUtf8(opened.error().text));
    delete window;
    return nullptr;
  }
  // An operator's screen is the station's: the whole of it.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) window->setGeometry(screen->availableGeometry());
  window->showMaximized();
  // A port another station holds is said; Start tries again.
  if (Result<void> started = window->Start(); !started.ok()) prompter.ShowMessage(window, FromUtf8(started.error().text));
  return window;
}

StationWindow::StationWindow(StationLaunch launch, QWidget* parent)
    : QWidget(parent), launch_(std::move(launch)), view_(new StationView(this)) {
  setWindowTitle(QStringLiteral("corvel-tool"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  connect(view_, &StationView::startClicked, this, [this] { (void)Start(); });
  connect(view_, &StationView::stopClicked, this, &StationWindow::Stop);
  connect(&refresh_, &QTimer::timeout, this, &StationWindow::Refresh);

  tiles_.resize(launch_.ports.size());
  const std::vector<serial::PortDetails> details = serial::ListPortDetails();
  for (size_t i = 0; i < tiles_.size(); ++i) {
    TileView& tile = tiles_[i].view;
    tile.port = ShortName(launch_.ports[i]);
    // A by-path or by-id name leads to the device the system lists.
    const std::string device = DevicePath(launch_.ports[i]);
    for (const serial::PortDetails& port : details) {
      if (DevicePath(port.path) == device) tile.adapter = FromUtf8(port.product);
    }
    tile.state = TileState::kStopped;
  }
  view_->SetPortCount(static_cast<int>(tiles_.size()));
  for (size_t i = 0; i < tiles_.size(); ++i) view_->ShowTile(static_cast<int>(i), tiles_[i].view);
  ShowHeader();
}

StationWindow::~StationWindow() {
  // Closing the window stops first; this only covers a window torn down
  // with ports still running (its owner quitting): they are stopped and
  // waited for, so no thread outlives what it uses.
  for (const auto& worker : workers_) {
    if (!worker->stopPosted.exchange(true)) {
      worker->session.ctrlCPosted = true;
      worker->session.host.PostInterrupt();
    }
  }
  for (const auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

Result<void> StationWindow::Open() {
  station::StationSettings settings;
  settings.recipe = launch_.recipe;
  settings.db = launch_.db;
  settings.name = launch_.name;
  settings.say = [](const std::string& news) { WriteLine(stderr, {}, news); };
  auto opened = station::StationCore::Open(std::move(settings));
  if (!opened) return opened.error();
  core_ = std::move(*opened);
  core_->hooks().onEvent = [this](const run::RunRecord& record, PortEvent event) {
    // On the port's thread: a copy of what the tile needs goes to the window's thread.
    QMetaObject::invokeMethod(
        this, [this, index = record.order, event, record] { OnEvent(index, event, record); }, Qt::QueuedConnection);
  };
  core_->hooks().stopPorts = [this] {
    for (const auto& worker : workers_) worker->session.RequestStop();
  };
  ShowHeader();
  return {};
}

Result<void> StationWindow::Start() {
  if (core_ == nullptr || running() || stopping_ || launch_.ports.empty()) return {};
  auto claims = std::make_unique<station::PortClaims>();
  if (Result<void> claimed = claims->Claim(launch_.ports); !claimed.ok()) return claimed;
  claims_ = std::move(claims);

  plan_ = std::make_unique<run::AttemptPlan>(run::AttemptPlan{
      "download",
      core_->operation(),
      true,
      true,
      core_->recipe().recipe.password,
      launch_.baud,
      0,  // a station waits for the next chip as long as it takes
      core_->hooks().beforeOperation,
      true,
      core_->hooks().onEvent,
  });
  ended_ = 0;
  for (size_t i = 0; i < launch_.ports.size(); ++i) {
    auto worker = std::make_unique<Worker>(launch_.ports[i]);
    worker->record.order = static_cast<int>(i);
    worker->session.lastChip = tiles_[i].lastChip;
    // A board shown passed or failed before the stop stays so until it is taken off.
    Tile& tile = tiles_[i];
    if (!ShowsBoard(tile.view)) {
      tile.view.state = TileState::kWaiting;
      tile.view.detail.clear();
    }
    workers_.push_back(std::move(worker));
  }
  for (size_t i = 0; i < workers_.size(); ++i) {
    Worker* worker = workers_[i].get();
    worker->thread = std::thread([this, worker, index = static_cast<int>(i)] {
      const program::ProgressFn progress = [worker](int, uint32_t sent, uint32_t total) {
        worker->total = total;
        worker->sent = sent;
      };
      const run::Outcome outcome = run::RunPort(worker->session, *plan_, false, worker->record, worker->counts,
                                                progress, [](const std::string&) {}, {}, &core_->hooks());
      const QString why = FromUtf8(worker->LastError());
      QMetaObject::invokeMethod(
          this, [this, index, outcome, why] { OnPortEnded(index, outcome, why); }, Qt::QueuedConnection);
    });
  }
  runningFor_.start();
  refresh_.start(kRefreshMillis);
  Refresh();
  return {};
}

void StationWindow::Stop() {
  if (!running() || stopping_) return;
  stopping_ = true;
  // As Ctrl-C on the command line: the chip in progress is stopped (the
  // transfer aborted after its current block), disconnected and recorded
  // as interrupted. Posted once per port: a second one would end the process.
  for (const auto& worker : workers_) {
    if (worker->stopPosted.exchange(true)) continue;
    worker->session.ctrlCPosted = true;
    worker->session.host.PostInterrupt();
  }
  ShowHeader();
}

void StationWindow::closeEvent(QCloseEvent* event) {
  if (!running()) {
    event->accept();
    return;
  }
  // The window goes once every port has ended; the stop takes at most a
  // block's and a disconnect's time.
  closeWhenStopped_ = true;
  Stop();
  event->ignore();
}

void StationWindow::OnEvent(int index, PortEvent event, const run::RunRecord& record) {
  if (index < 0 || static_cast<size_t>(index) >= tiles_.size()) return;
  Tile& tile = tiles_[static_cast<size_t>(index)];
  TileView& view = tile.view;
  switch (event) {
    case PortEvent::kLooking:
      tile.lookingFor.start();
      if (!ShowsBoard(view) && !tile.retrying) {
        view.state = TileState::kWaiting;
        view.detail.clear();
      }
      break;
    case PortEvent::kSameChip: tile.lookingFor.invalidate(); break;
    case PortEvent::kWorking:
      tile.lookingFor.invalidate();
      tile.lastChip.reset();
      view.state = TileState::kWorking;
      view.percent = -1;
      view.number.clear();
      view.serial = SerialText(record);
      view.detail.clear();
      view.advice.clear();
      if (index < static_cast<int>(workers_.size())) {
        workers_[static_cast<size_t>(index)]->sent = 0;
        workers_[static_cast<size_t>(index)]->total = 0;
      }
      break;
    case PortEvent::kWaitingForStore:
      view.state = TileState::kWaitingForStore;
      view.detail = FromUtf8(text::Say("正在等待记录库分配板号"));
      break;
    case PortEvent::kStoreBack:
      view.state = TileState::kWorking;
      view.detail.clear();
      break;
    case PortEvent::kRetrying:
      tile.retrying = true;
      view.state = TileState::kWorking;
      view.detail = FromUtf8(text::Format("重试第 {} 次 (最多 {} 次)", record.attempt, core_->recipe().recipe.retries));
      break;
    case PortEvent::kFinished: {
      tile.retrying = false;
      const bool passed = record.exitStatus == run::kExitOk;
      // A board cut off by the stop is neither: the next start does it again.
      if (!passed && record.result == Outcome::kInterrupted) {
        tile.lastChip.reset();
        view.state = TileState::kWaiting;
        view.detail = WordsFor(Outcome::kInterrupted).reason;
        break;
      }
      tile.lastChip = record.serial;
      view.serial = SerialText(record);
      view.percent = -1;
      if (passed) {
        view.state = TileState::kPassed;
        view.number = record.boardNumber ? FromUtf8(text::Format("{}", *record.boardNumber)) : QString();
        ++view.passed;
        if (record.attempt == 1) ++firstPass_;
      } else {
        const Outcome result = record.result == Outcome::kOk ? Outcome::kPortLost : record.result;
        const FailureWords words = WordsFor(result);
        tile.failure = result;
        view.state = TileState::kFailed;
        view.detail = words.reason;
        view.advice = words.advice;
        ++view.failed;
      }
      break;
    }
    case PortEvent::kPortLost:
      view.state = TileState::kAdapterMissing;
      view.detail = FromUtf8(text::Say("适配器已拔出, 等待它重新接上"));
      break;
    case PortEvent::kPortBack:
      view.state = TileState::kWaiting;
      view.detail.clear();
      break;
  }
  view_->ShowTile(index, view);
  ShowHeader();
}

void StationWindow::OnPortEnded(int index, Outcome outcome, const QString& why) {
  if (index >= 0 && static_cast<size_t>(index) < tiles_.size()) {
    TileView& view = tiles_[static_cast<size_t>(index)].view;
    if (outcome == Outcome::kPort || outcome == Outcome::kPortLost) {
      view.state = TileState::kAdapterMissing;
      view.detail = why.trimmed().section(u'\n', 0, 0);
    } else if (!ShowsBoard(view)) {
      view.state = TileState::kStopped;
      view.detail.clear();
    }
    view.percent = -1;
    view_->ShowTile(index, view);
  }
  if (++ended_ < static_cast<int>(workers_.size())) return;

  // Every port has ended: the threads are done and are joined at once.
  for (const auto& worker : workers_) worker->thread.join();
  workers_.clear();
  claims_.reset();
  plan_.reset();
  refresh_.stop();
  secondsBefore_ += static_cast<double>(runningFor_.elapsed()) / 1000.0;
  runningFor_.invalidate();
  stopping_ = false;
  if (core_ != nullptr) {
    // The records the store failed to take are tried once more and named.
    const std::string unkept = core_->KeepUnkept();
    if (!unkept.empty()) WriteLine(stderr, {}, unkept);
  }
  ShowHeader();
  emit stopped();
  if (closeWhenStopped_) close();
}

void StationWindow::Refresh() {
  for (size_t i = 0; i < tiles_.size() && i < workers_.size(); ++i) {
    Tile& tile = tiles_[i];
    TileView& view = tile.view;
    bool changed = false;
    if (ShowsBoard(view) && tile.lookingFor.isValid() && tile.lookingFor.elapsed() > kBoardGoneMillis) {
      // No chip has answered for a while: the board was taken off.
      view.state = TileState::kWaiting;
      view.detail.clear();
      view.advice.clear();
      changed = true;
    }
    if (view.state == TileState::kWorking) {
      Worker& worker = *workers_[i];
      const uint32_t total = worker.total;
      const int percent = total == 0 ? -1 : static_cast<int>(uint64_t{worker.sent} * 100 / total);
      const QString stage = FromUtf8(worker.LastLine());
      if (percent != view.percent || stage != view.detail) {
        view.percent = std::min(percent, 100);
        view.detail = stage;
        changed = true;
      }
    }
    if (changed) view_->ShowTile(static_cast<int>(i), view);
  }
  ShowHeader();
}

void StationWindow::ShowHeader() {
  HeaderView header;
  if (core_ != nullptr) {
    header.recipe = FromUtf8(core_->recipe().recipe.name);
    header.sha = FromUtf8(core_->recipe().sha256.substr(0, 12));
    header.database = FromUtf8(core_->database());
  }
  for (const Tile& tile : tiles_) {
    header.passed += tile.view.passed;
    header.failed += tile.view.failed;
  }
  const int finished = header.passed + header.failed;
  if (finished > 0) header.firstPassYield = static_cast<double>(firstPass_) / finished;
  double seconds = secondsBefore_;
  if (runningFor_.isValid()) seconds += static_cast<double>(runningFor_.elapsed()) / 1000.0;
  if (finished > 0 && seconds > 0) header.perHour = finished * 3600.0 / seconds;
  header.running = running() && !stopping_;
  // Stop stays off while the stop runs (a second one would end the process),
  // and so does Start until every port has ended.
  view_->ShowHeader(header);
  view_->startButton()->setEnabled(!running() && core_ != nullptr);
}

void StationWindow::Retranslate() {
  // The texts the window chose are said again; a port's stage is its next log line.
  for (size_t i = 0; i < tiles_.size(); ++i) {
    Tile& tile = tiles_[i];
    TileView& view = tile.view;
    switch (view.state) {
      case TileState::kFailed: {
        const FailureWords words = WordsFor(tile.failure);
        view.detail = words.reason;
        view.advice = words.advice;
        break;
      }
      case TileState::kWaitingForStore: view.detail = FromUtf8(text::Say("正在等待记录库分配板号")); break;
      case TileState::kAdapterMissing:
        if (running()) view.detail = FromUtf8(text::Say("适配器已拔出, 等待它重新接上"));
        break;
      default: break;
    }
    view_->ShowTile(static_cast<int>(i), view);
  }
  view_->Retranslate();
  ShowHeader();
}

}  // namespace corvel::app
