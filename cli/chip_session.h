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
#include "cli/stdout_sink.h"
#include "run/download_operation.h"
#include "run/operation.h"
#include "config/atomic_file.h"
#include "link/connection.h"
#include "link/link.h"
#include "log/log.h"
#include "program/download.h"
#include "program/image_transfer.h"
#include "sim/pty_server.h"

namespace corvel::cli {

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

// The text of a port that did not open (OpenFailureText) on stderr.
void ReportOpenFailure(const std::string& path, const Error& error);

// Where a command's output file went, so a script or a user finds it: on
// stderr, since stdout keeps the log ("文件已写入: PATH", or "PATH -> TARGET").
void ReportWritten(PortSink& sink, const config::OutputFile& file);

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

// A chip command whose operation is one function over the link that returns
// true when every command it sent succeeded.
void AddLinkCommand(CLI::App& app, const GlobalOptions& global, CommandRun& run, const char* name,
                    const char* summary, bool (*operation)(link::Link&));

}  // namespace corvel::cli
