// What an operation is given of its port's run once the chip is connected,
// and the operation's type: the command line's commands and the station's
// download are all such operations.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "link/connection.h"
#include "link/link.h"
#include "log/log.h"
#include "program/image_transfer.h"
#include "run/outcome.h"
#include "run/port_sink.h"
#include "run/run_record.h"

namespace corvel::run {

struct OperationContext {
  link::Link& link;
  link::Connection& connection;
  log::Log& log;
  // Messages for people, with the port's prefix when the run has several.
  PortSink& sink;
  // What the run did, for the summary and --json: the operation adds its
  // steps and images and what it read of the chip; the result is the runner's.
  RunRecord& record;
  // A transfer's progress: the bar with one port, the port's status line
  // with several; never empty.
  const program::ProgressFn& progress;
  // What Ctrl-C (or a stop) does while the operation runs (the download's
  // abort); the operation's current wait still runs to its end, as a click would.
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

}  // namespace corvel::run
