// One port's whole run: open it, one attempt (with --repeat, one per chip
// until Ctrl-C or the port is lost: a production station), close it.
#pragma once

#include <functional>
#include <string>

#include "run/outcome.h"
#include "run/port_attempt.h"
#include "run/run_record.h"

namespace corvel::run {

// With --repeat: the chips done and failed on the port.
struct StationCounts {
  int done = 0;
  int failed = 0;
};

// What `corvel-dl station` adds to a --repeat run. Called from the ports'
// threads at once.
struct StationHooks {
  int retries = 0;  // a failed chip is tried again at once, this many times
  // Commits the attempt's record before the port moves on; false when it
  // could not be kept (the station then stops taking chips).
  std::function<bool(const RunRecord&)> keep;
  // False once the station takes no new chip.
  std::function<bool()> takesChips;
  // See AttemptPlan::beforeOperation and onEvent.
  BeforeOperation beforeOperation;
  PortEventFn onEvent;
  // Filled by RunChipCommand: ends every port's wait for its next chip.
  std::function<void()> stopPorts;
};

// `record` holds the port's own fields (its path, place, adapter) and ends as
// the last chip's record. With --repeat each chip's record goes to
// `recorded` (where given) as the chip is done. `setStage` shows where the
// port is. Returns how a single-port run would end.
Outcome RunPort(PortSession& session, const AttemptPlan& plan, bool frameEcho, RunRecord& record,
                StationCounts& counts, const program::ProgressFn& progress,
                const std::function<void(std::string stage)>& setStage,
                const std::function<void(const RunRecord&)>& recorded, const StationHooks* station = nullptr);

}  // namespace corvel::run
