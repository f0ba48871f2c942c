/*
 * Runs one attempt on a port: connect, optionally read the serial or the full identity, optionally
 * run the plan's hook before the operation, run the operation, then disconnect. Each stage goes
 * through TimedStep, which adds its record entry before the stage runs, so entries appear in the
 * order the stages started. With repeat set, a chip whose serial equals the last one skips the
 * hook and the operation; the disconnect runs whenever the chip is still connected and the port is
 * not lost.
 */
#include "run/port_attempt.h"

#include <chrono>

#include "program/device_info.h"
#include "run/stages.h"
#include "serial/open_failure.h"
#include "text/message.h"

namespace corvel::run {

namespace {

Outcome ChipFailureOf(const link::Link& link) {
  // Only a missing answer counts as kNoAnswer; every other failure of the last transaction counts
  // as a refusal.
  return link.lastFailure() == link::TransactionFailure::kNoAnswer ? Outcome::kNoAnswer : Outcome::kChipRefused;
}

}  // namespace

Outcome OperationContext::ChipFailure() const { return ChipFailureOf(link); }

std::string OpenFailureText(const std::string& path, const Error& error) {
  return text::Format("{}\n{}\n", text::Say("没有发现此串口或被占用"), serial::DescribeOpenFailure(path, error));
}

PortSession::PortSession(PortSink& portSink) : sink(portSink) {}

void PortSession::RequestStop() {
  stopRequested = true;
  // The flag is set before the interrupt is posted, so whatever the interrupt wakes already sees
  // it.
  host.PostInterrupt();
}

Outcome TimedStep(RunRecord& record, std::string_view name, const std::function<Outcome()>& step) {
  const auto start = std::chrono::steady_clock::now();
  // The entry goes in as kOk with zero time and is patched by index afterwards, because the step
  // may push its own entries and a held reference could be invalidated when the vector grows.
  record.steps.push_back({std::string(name), Outcome::kOk, 0});
  const size_t at = record.steps.size() - 1;
  const Outcome outcome = step();
  record.steps[at].status = outcome;
  record.steps[at].seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

AttemptEnd RunAttempt(PortSession& session, const AttemptPlan& plan, RunRecord& record,
                      const std::optional<uint32_t>& lastSerial, const program::ProgressFn& progress,
                      const std::function<void(std::string_view stage)>& showStage,
                      const std::function<void(const AttemptEnd&)>& beforeDisconnect) {
  AttemptEnd end;
  bool handshook = false;
  // Set once the connection reaches handshaking, which tells a refused handshake apart from no
  // sync at all.
  session.connection.onStageChanged = [&handshook](link::ConnectionStage stage) {
    if (stage == link::ConnectionStage::kHandshaking) handshook = true;
  };

  const auto tell = [&](PortEvent event) {
    if (plan.onEvent) plan.onEvent(record, event);
  };
  showStage(text::Say(kStageConnecting));
  tell(PortEvent::kLooking);
  end.outcome = TimedStep(record, RunStepName(RunStep::kConnect), [&] {
    session.connection.StartAttempt(plan.password, plan.baud, plan.syncTimeoutMicros);
    // Being connected is not enough: an interrupt or stop during the attempt still counts as
    // interrupted, and failures are ranked interrupt, then port loss, then refusal, then no sync.
    if (session.connection.IsConnected() && !session.interrupted && !session.stopping) return Outcome::kOk;
    return session.interrupted || session.stopping ? Outcome::kInterrupted
           : session.host.PortLost() ? Outcome::kPortLost
           : handshook               ? Outcome::kRefused
                                     : Outcome::kNoSync;
  });
  if (end.outcome == Outcome::kOk) {
    if (plan.readSerial) {
      TimedStep(record, RunStepName(RunStep::kSerial), [&] {
        if (plan.readIdentity) {
          const program::ChipIdentity identity = program::ReadChipIdentity(session.link);
          record.serial = identity.serial;
          record.chipId = identity.chipId;
          record.bootVersion = identity.bootVersion;
          // Any of the three missing fails the step, though the parts that were read stay in the
          // record.
          if (!identity.serial || !identity.chipId || !identity.bootVersion) return ChipFailureOf(session.link);
          return Outcome::kOk;
        }
        record.serial = program::ReadSerialNumber(session.link);
        return record.serial ? Outcome::kOk : ChipFailureOf(session.link);
      });
    }
    // An empty lastSerial never equals a read serial, so the first chip of a repeat run is always
    // worked on.
    end.sameChip = plan.repeat && record.serial && record.serial == lastSerial;
    tell(end.sameChip ? PortEvent::kSameChip : PortEvent::kWorking);
    if (!end.sameChip && plan.beforeOperation) {
      // Waits up to the given microseconds, pumping messages, and returns false early on
      // interrupt, stop or port loss; it returns true only when the whole wait ran out.
      const PortWait wait = [&session](uint64_t micros) {
        const uint64_t until = session.host.NowMicros() + micros;
        while (!session.interrupted && !session.stopping && !session.host.PortLost() &&
               session.host.NowMicros() < until) {
          session.host.PumpMessages();
          session.host.WaitUntil(until);
          session.host.PumpMessages();
        }
        return !session.interrupted && !session.stopping && !session.host.PortLost();
      };
      end.outcome = TimedStep(record, RunStepName(RunStep::kNumber),
                              [&] { return plan.beforeOperation(record, session.log, wait); });
      // Drawn but not started: still a chip the station worked on, and recorded.
      end.operationRan = end.outcome != Outcome::kOk;
    }
    if (!end.sameChip && end.outcome == Outcome::kOk) {
      showStage(plan.command);
      end.outcome = TimedStep(record, plan.command, [&] {
        // Cleared so that ChipFailure reflects only the operation's own transactions.
        session.link.ForgetFailure();
        end.operationRan = true;
        OperationContext context{.link = session.link,
                                 .connection = session.connection,
                                 .log = session.log,
                                 .sink = session.sink,
                                 .record = record,
                                 .progress = progress,
                                 .onInterrupt = session.onInterrupt,
                                 .resultLine = end.resultLine};
        Outcome outcome = plan.operation(context);
        // Port loss and then an interrupt override the operation's own outcome; the interrupt is
        // checked last, so it wins.
        if (session.host.PortLost()) outcome = Outcome::kPortLost;
        if (session.interrupted) outcome = Outcome::kInterrupted;
        return outcome;
      });
    }
  }
  if (session.connection.IsConnected() && !session.host.PortLost()) {
    // The hook sees the attempt's end while the chip is still connected.
    if (beforeDisconnect) beforeDisconnect(end);
    TimedStep(record, RunStepName(RunStep::kDisconnect), [&] {
      session.connection.Disconnect();
      return Outcome::kOk;
    });
  }
  // Cleared because the callback captures the local handshook, which ends when this function
  // returns.
  session.connection.onStageChanged = nullptr;
  return end;
}

}  // namespace corvel::run
