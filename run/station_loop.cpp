#include "run/station_loop.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "run/stages.h"
#include "text/message.h"

namespace corvel::run {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string UtcNow() {
  // The calendar of <chrono>, not gmtime_r, which not every system's C library has.
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{now - day};
  return text::Format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                      time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

// A chip left seated (the same one, or one that failed) is not tried again at
// once, which would hammer it with bursts; a second lets the operator swap it.
constexpr uint64_t kNextAttemptPauseMicros = 1000000;

void PauseBeforeNextAttempt(PortSession& session) {
  const uint64_t until = session.host.NowMicros() + kNextAttemptPauseMicros;
  while (!session.interrupted && !session.host.PortLost() && session.host.NowMicros() < until) {
    session.host.PumpMessages();
    session.host.WaitUntil(until);
  }
}

// How often a station looks whether a lost port's device is back.
constexpr uint64_t kPortReturnPollMicros = 500000;

// A station's port whose adapter went away (unplugged, a hub that reset)
// waits for its device to come back and opens it again; false when Ctrl-C or
// a stop ended the wait.
bool AwaitPortReturn(PortSession& session, const AttemptPlan& plan, const RunRecord& record) {
  const std::string& path = record.port;
  const uint32_t baud = plan.baud;
  if (plan.onEvent) plan.onEvent(record, PortEvent::kPortLost);
  session.log.AppendLog(text::Format("串口已断开, 等待它重新出现: {}: {}", path, session.host.LostReason()));
  session.host.ClosePort();
  while (!session.interrupted && !session.stopping) {
    std::error_code error;
    // A device that udev is still setting up may exist and not open yet: the next look tries again.
    if (std::filesystem::exists(path, error) && session.host.OpenPort(path, baud).ok()) {
      session.log.AppendLog(text::Format("串口已恢复: {}", path));
      if (plan.onEvent) plan.onEvent(record, PortEvent::kPortBack);
      return true;
    }
    session.host.PumpMessages();
    session.host.WaitUntil(session.host.NowMicros() + kPortReturnPollMicros);
    session.host.PumpMessages();
  }
  return false;
}

// A station's stage carries the port's counters.
std::string StationStage(const StationCounts& counts, std::string stage) {
  if (counts.done + counts.failed == 0) return stage;
  return text::Format("{} ({} done, {} failed)", stage, counts.done, counts.failed);
}

void HandleInterrupts(PortSession& session) {
  session.host.SetInterruptHandler([&session] {
    if (session.stopRequested.exchange(false)) {
      session.stopping = true;
      // Only the wait for a chip ends; a chip in progress is finished.
      if (session.connection.stage() == link::ConnectionStage::kBursting) session.connection.StopAttempt();
      if (!session.ctrlCPosted.exchange(false)) return;
    }
    session.ctrlCPosted = false;
    if (session.interrupted) {
      // A second Ctrl-C does not wait for the chip any longer.
      session.host.ClosePort();
      std::_Exit(ExitStatusFor(Outcome::kInterrupted));
    }
    session.interrupted = true;
    if (session.connection.stage() == link::ConnectionStage::kBursting) {
      session.connection.StopAttempt();
    } else if (session.onInterrupt) {
      session.onInterrupt();
    }
  });
}

}  // namespace

Outcome RunPort(PortSession& session, const AttemptPlan& plan, bool frameEcho, RunRecord& record,
                StationCounts& counts, const program::ProgressFn& progress,
                const std::function<void(std::string stage)>& setStage,
                const std::function<void(const RunRecord&)>& recorded, const StationHooks* station) {
  record.startTime = UtcNow();
  Clock::time_point started = Clock::now();

  session.log.SetFrameEcho(frameEcho);
  session.host.SetLink(&session.link);
  session.host.SetPortErrorHandler([&session](const std::string& text) { session.sink.AppendError(text); });
  HandleInterrupts(session);

  const auto finish = [&](Outcome outcome) {
    record.exitStatus = ExitStatusFor(outcome);
    record.result = outcome;
    record.seconds = SecondsSince(started);
    setStage(outcome == Outcome::kOk ? std::string(text::Say(kStageDone))
                                     : text::Format(kStageFailed, OutcomeName(outcome)));
    return outcome;
  };

  setStage(std::string(text::Say(kStageOpening)));
  const Outcome opened = TimedStep(record, RunStepName(RunStep::kOpen), [&] {
    if (const Result<void> open = session.host.OpenPort(record.port, plan.baud); !open.ok()) {
      session.sink.AppendError(OpenFailureText(record.port, open.error()));
      return Outcome::kPort;
    }
    return Outcome::kOk;
  });
  if (opened != Outcome::kOk) return finish(opened);

  std::optional<uint32_t> lastSerial = session.lastChip;
  bool saidSameChip = false;
  // A station's retries: the chip being tried again, and how often it has been.
  bool retrying = false;
  std::optional<uint32_t> retrySerial;
  int retriesUsed = 0;
  RunRecord nextChip = record;  // the port, its adapter and place; no steps yet
  nextChip.steps.clear();
  const auto showStage = [&](std::string_view stage) { setStage(StationStage(counts, std::string(stage))); };
  AttemptEnd attempt;
  for (;;) {
    if (station != nullptr && !station->takesChips()) session.stopping = true;
    if (session.stopping) break;
    // A station records every chip it worked on, one stopped half-way
    // included; a wait that Ctrl-C, a stop or a lost port ended is no chip at all.
    const auto waitedInVain = [&](const AttemptEnd& end) {
      return !end.operationRan && (session.interrupted || session.stopping || session.host.PortLost());
    };
    // The record is settled and kept before the disconnect, which lets the
    // board go: a station that dies after it (kill -9, a power cut) must not
    // leave a finished board without a record. Without a disconnect to send
    // (the port lost, no connection), it is settled after the attempt.
    Outcome result = Outcome::kOk;
    std::optional<bool> kept;
    const auto settle = [&](const AttemptEnd& end) {
      lastSerial = record.serial;
      if (!retrying || record.serial != retrySerial) retriesUsed = 0;
      record.attempt = retriesUsed + 1;
      // Ctrl-C or a lost port after the operation still fails the chip.
      result = session.interrupted       ? Outcome::kInterrupted
               : session.host.PortLost() ? Outcome::kPortLost
                                         : end.outcome;
      record.exitStatus = ExitStatusFor(result);
      record.result = end.outcome;
      record.seconds = SecondsSince(started);
      kept = station == nullptr || station->keep(record);
    };
    const auto settleBeforeDisconnect = [&](const AttemptEnd& end) {
      if (plan.repeat && !end.sameChip && !waitedInVain(end)) settle(end);
    };
    // A retry works on the chip just failed, which the same-chip rule would leave alone.
    attempt = RunAttempt(session, plan, record, retrying ? std::nullopt : lastSerial, progress, showStage,
                         settleBeforeDisconnect);
    if (!plan.repeat) break;

    bool retry = false;
    if (attempt.sameChip) {
      // The chip just done is still seated: said once, then the bursts go on.
      if (!saidSameChip) session.log.AppendLog(text::Say("同一芯片仍在座上, 请换下一块芯片"));
      saidSameChip = true;
    } else if (kept.has_value() || !waitedInVain(attempt)) {
      saidSameChip = false;
      if (!kept.has_value()) settle(attempt);
      // Used-up numbers and a failed store are the station's, not the chip's: no retry mends them.
      // A chip cut off by a lost port is tried again once the port is back.
      retry = station != nullptr && *kept && result != Outcome::kOk && result != Outcome::kInterrupted &&
              result != Outcome::kNumbersExhausted && result != Outcome::kStore &&
              retriesUsed < station->retries && !session.stopping;
      if (retry) {
        ++retriesUsed;
        retrySerial = record.serial;
        session.log.AppendLog(text::Format("重试第 {} 次 (最多 {} 次)", retriesUsed, station->retries));
      } else {
        (record.exitStatus == kExitOk ? counts.done : counts.failed) += 1;
      }
      if (plan.onEvent) plan.onEvent(record, retry ? PortEvent::kRetrying : PortEvent::kFinished);
      if (recorded) recorded(record);
    }
    retrying = retry;
    if (session.interrupted || session.stopping) break;
    if (session.host.PortLost()) {
      if (station == nullptr || !AwaitPortReturn(session, plan, record)) break;
    }
    // The next chip's record starts afresh; the port's own fields stay.
    record = nextChip;
    record.startTime = UtcNow();
    started = Clock::now();
    if (!retry && (attempt.sameChip || attempt.outcome != Outcome::kOk)) PauseBeforeNextAttempt(session);
  }
  session.host.ClosePort();

  if (session.host.PortLost()) {
    session.sink.AppendError(text::Format("串口已断开: {}: {}", record.port, session.host.LostReason()) + "\n");
    return finish(Outcome::kPortLost);
  }
  if (session.interrupted || session.stopping) return finish(Outcome::kInterrupted);
  if (attempt.outcome == Outcome::kOk && attempt.resultLine) session.sink.AppendLine(*attempt.resultLine);
  return finish(attempt.outcome);
}

}  // namespace corvel::run
