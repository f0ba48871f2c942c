// RunChipCommand: the operation on every port at once, one thread and one
// session per port, and what the run reports at its end (the summary, a
// station's counters, the --json document).
#include <algorithm>
#include <memory>
#include <thread>

#include "cli/chip_session.h"
#include "cli/console_output.h"
#include "cli/json_output.h"
#include "cli/stdout_sink.h"
#include "cli/outcome.h"
#include "cli/port_set.h"
#include "cli/progress_bar.h"
#include "cli/run_summary.h"
#include "cli/signal_watcher.h"
#include "cli/status_lines.h"
#include "cli/terminal.h"
#include "serial/port_list.h"
#include "text/message.h"
#include "text/number_text.h"

namespace corvel::cli {

namespace {

// The USB adapters the system knows, for the ports' records.
std::optional<UsbRecord> UsbFor(const std::vector<serial::PortDetails>& details, const PortSystem& system,
                                const std::string& canonical) {
  for (const serial::PortDetails& port : details) {
    if (!port.usb || system.canonical(port.path) != canonical) continue;
    return UsbRecord{port.vendorId, port.productId, port.manufacturer, port.product, port.serialNumber};
  }
  return std::nullopt;
}

// A port's run as the fan-out keeps it until the end of the run.
struct PortRun {
  explicit PortRun(std::string prefix) : sink(false, std::move(prefix)), session(sink) {}
  StdoutSink sink;
  PortSession session;
  RunRecord record;
  StationCounts counts;
  Outcome outcome = Outcome::kOk;
};

// The run's end on stderr: a summary over several ports, a station's counters.
void ReportEnd(const std::vector<std::unique_ptr<PortRun>>& runs, bool several, bool repeat) {
  ConsoleOutput& console = ConsoleOutput::Get();
  // A station's summary is its counters: the last record is only the chip it was waiting for.
  if (several && !repeat) {
    std::vector<RunRecord> records;
    for (const auto& run : runs) records.push_back(run->record);
    console.Error({}, FormatSummary(records));
  }
  if (repeat) {
    std::string counts;
    for (const auto& run : runs) {
      text::FormatTo(counts, "{}: {} done, {} failed\n", PortShortName(run->record.port), run->counts.done,
                     run->counts.failed);
    }
    console.Error({}, counts);
  }
}

}  // namespace

int RunChipCommand(const GlobalOptions& givenGlobal, const char* command, const ChipOperation& operation,
                   const std::function<int(const std::vector<std::string>& ports)>& checkPorts,
                   StationHooks* station) {
  GlobalOptions global = givenGlobal;
  if (station != nullptr) global.repeat = true;
  const PortSystem system = SystemPorts();
  std::vector<PortEntry> ports;
  if (!global.sim) {
    auto given = GivenPorts(global, system);
    if (!given) return ExitStatusFor(Outcome::kInput);
    ports = std::move(*given);
  }
  if (checkPorts) {
    std::vector<std::string> paths;
    for (const PortEntry& port : ports) paths.push_back(port.path);
    if (const int checked = checkPorts(paths); checked != kExitOk) return checked;
  }
  const size_t count = global.sim ? 1 : ports.size();
  const bool several = count > 1;

  std::unique_ptr<JsonOutput> json;
  if (!global.jsonPath.empty()) {
    auto opened = JsonOutput::Open(global.jsonPath, global.repeat ? JsonOutput::Mode::kLines
                                                                  : JsonOutput::Mode::kDocument,
                                   global.commandLine);
    if (!opened) return ExitWith(Outcome::kInput, text::Format("--json {}: {}\n", global.jsonPath, opened.error().text));
    json = std::move(*opened);
  }
  ConsoleOutput& console = ConsoleOutput::Get();
  if (json && json->toStdout()) console.SetLogStream(stderr);

  std::vector<std::unique_ptr<PortRun>> runs;
  for (size_t i = 0; i < count; ++i) {
    runs.push_back(std::make_unique<PortRun>(several ? text::Format("{}: ", PortShortName(ports[i].path)) : ""));
  }
  // Before any other thread starts, so every thread inherits the blocked signals.
  SignalWatcher signals([&runs] {
    for (const auto& run : runs) {
      run->session.ctrlCPosted = true;
      run->session.host.PostInterrupt();
    }
  });

  Target target;
  if (global.sim) {
    const std::string path = target.StartSim(global);
    if (path.empty()) return ExitStatusFor(Outcome::kPort);
    ports.push_back({path, path});
  }
  // The adapters are looked up only where a record is read: a plain run does what it always did.
  const bool recorded = several || json != nullptr || global.repeat;
  if (recorded && !global.sim) {
    const std::vector<serial::PortDetails> details = serial::ListPortDetails();
    for (size_t i = 0; i < count; ++i) runs[i]->record.usb = UsbFor(details, system, ports[i].canonical);
  }

  std::unique_ptr<StatusLines> status;
  if (several && IsTerminal(stderr)) {
    std::vector<std::string> names;
    for (const PortEntry& port : ports) names.push_back(PortShortName(port.path));
    status = std::make_unique<StatusLines>(stderr, console.mutex(), std::move(names));
    console.SetStatusLines(status.get());
  }

  const AttemptPlan plan{
      command,
      operation,
      recorded,
      global.repeat,
      text::ParseUnsigned(text::NormaliseHexText(global.password), 16),
      global.baud,
      // A station waits for the next chip as long as it takes.
      global.repeat ? 0 : static_cast<uint64_t>(global.syncTimeoutSeconds * 1e6),
      station != nullptr ? station->beforeOperation : BeforeOperation(),
      station != nullptr,
      station != nullptr ? station->onEvent : PortEventFn(),
  };
  if (station != nullptr) {
    station->stopPorts = [&runs] {
      for (const auto& run : runs) run->session.RequestStop();
    };
  }
  const auto runOne = [&](size_t i) {
    PortRun& run = *runs[i];
    run.record.port = ports[i].path;
    run.record.order = static_cast<int>(i);
    ProgressBar bar;
    program::ProgressFn progress = [](int, uint32_t, uint32_t) {};
    if (status) {
      progress = [&status, command, i](int, uint32_t sent, uint32_t total) {
        status->SetProgress(i, command, sent, total);
      };
    } else if (json == nullptr || !json->toStdout()) {
      progress = [&bar](int position, uint32_t sent, uint32_t total) { bar.Update(position, sent, total); };
    }
    const auto setStage = [&status, i](std::string stage) {
      if (status) status->SetStage(i, std::move(stage));
    };
    std::function<void(const RunRecord&)> toJson;
    if (global.repeat && json) toJson = [&json](const RunRecord& record) { json->Add(record); };
    run.outcome = RunPort(run.session, plan, global.pkt, run.record, run.counts, progress, setStage, toJson,
                          station);
    // A station adds each chip's record as the chip is done.
    if (json && !global.repeat) json->Add(run.record);
  };
  if (several) {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i) threads.emplace_back(runOne, i);
    for (std::thread& thread : threads) thread.join();
  } else {
    runOne(0);
  }

  if (station != nullptr) station->stopPorts = nullptr;  // the ports are gone
  if (status) {
    status->Stop();
    console.SetStatusLines(nullptr);
  }
  int exitStatus = kExitOk;
  for (const auto& run : runs) exitStatus = std::max(exitStatus, ExitStatusFor(run->outcome));
  ReportEnd(runs, several, global.repeat);
  if (json) {
    if (const Result<void> finished = json->Finish(); !finished.ok()) {
      exitStatus = std::max(exitStatus, ExitWith(Outcome::kInput, text::Format("--json {}: {}\n", global.jsonPath,
                                                                                   finished.error().text)));
    }
  }
  return exitStatus;
}

}  // namespace corvel::cli
