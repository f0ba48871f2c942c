// What every chip command shares: the device it talks to, and the run of its
// operation on every port (open, connect, the operation, disconnect), whose
// outcome becomes the exit status.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "cli/commands.h"
#include "cli/outcome.h"
#include "cli/port_set.h"
#include "cli/run_record.h"
#include "cli/stdout_sink.h"
#include "config/atomic_file.h"
#include "link/connection.h"
#include "link/link.h"
#include "log/log.h"
#include "program/download.h"
#include "program/image_transfer.h"
#include "sim/pty_server.h"

namespace corvel::cli {

struct StationHooks;

// The device the command talks to: the port given with -p, or a simulated
// chip started in this process with --sim.
class Target {
 public:
  // Empty path and a message on stderr when the simulated chip could not start.
  std::string StartSim(const GlobalOptions& global);
  // The one port of a command that takes one (-p, expanded, or --sim); empty
  // path and a message on stderr when there is none or more than one.
  std::string Resolve(const GlobalOptions& global);

 private:
  std::unique_ptr<sim::PtyServer> sim_;
};

// The ports -p names, wildcards expanded; none, with the reason on stderr,
// when there is no -p or a pattern matches nothing.
std::optional<std::vector<PortEntry>> GivenPorts(const GlobalOptions& global, const PortSystem& system);

// What an operation is given of its port's run, once the chip is connected.
struct OperationContext {
  link::Link& link;
  link::Connection& connection;
  log::Log& log;
  // Lines for stderr, with the port's prefix when the run has several.
  StdoutSink& sink;
  // What the run did, for the summary and --json: the operation adds its
  // steps and images and what it read of the chip; the result is the runner's.
  RunRecord& record;
  // A transfer's progress: the bar with one port, the port's status line
  // with several; never empty.
  const program::ProgressFn& progress;
  // What Ctrl-C does while the operation runs (the download's abort); the
  // operation's current wait still runs to its end, as a click would.
  std::function<void()>& onInterrupt;
  // A line for the log stream after the disconnect when the command succeeded
  // (read-reg's value, as the window fills its data box after the log).
  std::optional<std::string>& resultLine;

  // How the chip failed, from how the link's last failed transaction failed.
  Outcome ChipFailure() const;
};

// Returns kOk, the chip's failure (ChipFailure(), or kMismatch: a verify read
// back other bytes), or kInput for its own bad input. A lost port and Ctrl-C
// the runner sees for itself.
using ChipOperation = std::function<Outcome(OperationContext&)>;

// The text of a port that did not open: that it did not, then why.
std::string OpenFailureText(const std::string& path, const Error& error);
// Those two lines on stderr.
void ReportOpenFailure(const std::string& path, const Error& error);

// Where a command's output file went, so a script or a user finds it: on
// stderr, since stdout keeps the log ("文件已写入: PATH", or "PATH -> TARGET").
void ReportWritten(StdoutSink& sink, const config::OutputFile& file);

// Everything before and after `operation` (the connection lines, the
// disconnect) is done here, on every port at once, each in its own thread
// with its own link; `operation` only reads what it shares. `command` names
// the operation's step in the record. The run exits with the largest of the
// ports' statuses. `checkPorts`, where given, sees the ports' paths as given
// (none for --sim) before anything is opened, so a file named after each port
// can be checked; a status other than kExitOk ends the run with it.
// With `station`, the run is a station's: --repeat, each attempt kept
// through its hooks, a lost port waited for.
int RunChipCommand(const GlobalOptions& global, const char* command, const ChipOperation& operation,
                   const std::function<int(const std::vector<std::string>& ports)>& checkPorts = {},
                   StationHooks* station = nullptr);

// The download's operation: `prepared` programmed, its steps and images in
// the record; kOk, kMismatch (a verify) or how the chip failed.
Outcome RunPreparedDownload(OperationContext& chip, const program::PreparedDownload& prepared);

// A chip command whose operation is one function over the link that returns
// true when every command it sent succeeded.
void AddLinkCommand(CLI::App& app, const GlobalOptions& global, CommandRun& run, const char* name,
                    const char* summary, bool (*operation)(link::Link&));

}  // namespace corvel::cli
