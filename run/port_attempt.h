// One attempt on one open port: connect, read the chip's serial number where
// it is asked for, run the operation, disconnect; every step timed into the
// run's record, and the attempt's outcome typed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "run/operation.h"
#include "run/outcome.h"
#include "run/port_sink.h"
#include "run/run_record.h"
#include "host/port_host.h"
#include "link/connection.h"
#include "link/link.h"
#include "log/log.h"

namespace corvel::run {

// One port's link to its chips, kept from its opening to its closing.
struct PortSession {
  // `sink` outlives the session.
  explicit PortSession(PortSink& sink);

  host::PortHost host;
  PortSink& sink;
  log::Log log{sink};
  link::Link link{host, log};
  link::Connection connection{link};
  // What Ctrl-C does while the operation runs; see OperationContext.
  std::function<void()> onInterrupt;
  bool interrupted = false;
  // The chip the port worked on last before this run (a station's window
  // started again after a stop): still seated, it is not done again.
  std::optional<uint32_t> lastChip;

  // A station that stops taking chips (its store failed) ends the port's
  // wait for the next chip but lets the chip in progress finish. Thread-safe.
  void RequestStop();
  std::atomic<bool> stopRequested{false};
  bool stopping = false;  // owner thread: the stop has been seen
  // Set with each Ctrl-C posted, so a stop and a Ctrl-C posted together are both seen.
  std::atomic<bool> ctrlCPosted{false};
};

// Runs `step` (which returns how it ended) as the run's next step: the step
// is listed before anything the step itself adds, then its status and time.
Outcome TimedStep(RunRecord& record, std::string_view name, const std::function<Outcome()>& step);

// Waits up to `micros` for a reason outside the chip (the station's database
// away), the port's messages handled meanwhile; false when Ctrl-C, a stop or
// the port's loss ended the wait.
using PortWait = std::function<bool(uint64_t micros)>;
using BeforeOperation = std::function<Outcome(RunRecord&, log::Log&, const PortWait&)>;

// Where a station's port is, for a front end that shows each port (the
// window's tiles); the record says which port (`order`) and, from kWorking
// on, which chip.
enum class PortEvent {
  kLooking,          // waiting for a chip to answer: after the open and after every chip
  kSameChip,         // the chip last worked on answered again: it is still seated
  kWorking,          // a new chip answered: it is being worked on
  kWaitingForStore,  // its board number waits for the database
  kStoreBack,        // the database answered again
  kRetrying,         // the chip failed and is tried again at once
  kFinished,         // the chip's attempt is over and recorded: the record says how it ended
  kPortLost,         // the adapter went away; the port waits for it
  kPortBack,         // and it is back
};
using PortEventFn = std::function<void(const RunRecord&, PortEvent)>;

// What every attempt of a command shares: read-only while the ports run.
struct AttemptPlan {
  const char* command;  // the operation's step
  const ChipOperation& operation;
  bool readSerial;
  bool repeat;  // a station: the chip still seated from the last attempt is not worked on again
  uint32_t password;
  uint32_t baud;
  uint64_t syncTimeoutMicros;  // 0: for ever
  // A station's: run after the chip's serial number is read and before the
  // operation (the board number is drawn here); anything but kOk ends the
  // attempt without the operation, nothing written.
  BeforeOperation beforeOperation = {};
  // A station's: the chip id and boot version are read with the serial number.
  bool readIdentity = false;
  // A station's, where a front end shows each port; called on the port's thread.
  PortEventFn onEvent = {};
};

struct AttemptEnd {
  Outcome outcome = Outcome::kOk;
  bool operationRan = false;
  bool sameChip = false;  // with --repeat: the chip of the last attempt, left alone
  std::optional<std::string> resultLine;  // see OperationContext
};

// `lastSerial` is the serial number of the last chip worked on (--repeat);
// `showStage` shows where the attempt is (on the port's status line);
// `beforeDisconnect`, where given, is called with the attempt's end just
// before the disconnect goes out (not at all when there is none to send): the
// disconnect lets the board go, so a station keeps the attempt's record there.
AttemptEnd RunAttempt(PortSession& session, const AttemptPlan& plan, RunRecord& record,
                      const std::optional<uint32_t>& lastSerial, const program::ProgressFn& progress,
                      const std::function<void(std::string_view stage)>& showStage,
                      const std::function<void(const AttemptEnd&)>& beforeDisconnect = {});

}  // namespace corvel::run
