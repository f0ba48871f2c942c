// How a run, or one step of it, ended, and the exit status that says so: the
// one vocabulary of the summary, the status lines, the --json record (its
// "result" and each step's "status") and the exit status.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace corvel::run {

// The exit status says what happened; scripts rely on these.
inline constexpr int kExitOk = 0;
inline constexpr int kExitChipFailed = 1;    // the chip refused, or did not answer, a command
inline constexpr int kExitUsage = 2;         // bad usage or bad input; nothing was sent
inline constexpr int kExitNoConnection = 3;  // port missing or busy, no sync, handshake refused, port lost
inline constexpr int kExitInterrupted = 130; // Ctrl-C (or a stop)

enum class Outcome {
  kOk,
  kPort,         // the port did not open (or, for a step, its rate could not be set)
  kNoSync,       // the chip never answered the bursts
  kRefused,      // the handshake was refused
  kNoAnswer,     // a command was not answered in time
  kChipRefused,  // a command was answered with a failure status
  kMismatch,     // a verify read back other bytes
  kPortLost,
  kInput,        // bad usage or bad input (the command's, or a file the operation could not write)
  kInterrupted,  // Ctrl-C
  // A station's own: its board numbers are used up (nothing was written),
  // the number's place on the chip holds something else, or the station's
  // record store failed (the chip was not started).
  kNumbersExhausted,
  kNumberTaken,
  kStore,
  // A step's only, never a run's: the chip held the image already, so it was
  // not sent (download --skip-same). Not a failure.
  kSkipped,
};

struct OutcomeEntry {
  Outcome outcome;
  std::string_view name;  // as the record and the summary write it
  int exitStatus;         // as a run over one port that ended so exits
};

// In the enum's order.
inline constexpr std::array<OutcomeEntry, 14> kOutcomes = {{
    {Outcome::kOk, "ok", kExitOk},
    {Outcome::kPort, "port", kExitNoConnection},
    {Outcome::kNoSync, "no-sync", kExitNoConnection},
    {Outcome::kRefused, "refused", kExitNoConnection},
    {Outcome::kNoAnswer, "no-answer", kExitChipFailed},
    {Outcome::kChipRefused, "chip-refused", kExitChipFailed},
    {Outcome::kMismatch, "mismatch", kExitChipFailed},
    {Outcome::kPortLost, "port-lost", kExitNoConnection},
    {Outcome::kInput, "input", kExitUsage},
    {Outcome::kInterrupted, "interrupted", kExitInterrupted},
    {Outcome::kNumbersExhausted, "numbers-exhausted", kExitChipFailed},
    {Outcome::kNumberTaken, "number-taken", kExitChipFailed},
    {Outcome::kStore, "store", kExitChipFailed},
    {Outcome::kSkipped, "skipped", kExitOk},
}};

constexpr bool InEnumOrder() {
  for (size_t i = 0; i < kOutcomes.size(); ++i) {
    if (static_cast<size_t>(kOutcomes[i].outcome) != i) return false;
  }
  return true;
}
static_assert(InEnumOrder(), "kOutcomes is indexed by the enum");

constexpr std::string_view OutcomeName(Outcome outcome) { return kOutcomes[static_cast<size_t>(outcome)].name; }
constexpr int ExitStatusFor(Outcome outcome) { return kOutcomes[static_cast<size_t>(outcome)].exitStatus; }

// The steps every chip command's run records around the operation's own
// (which are named after the command, or by the operation).
// A station adds "number": the board number drawn from its store.
enum class RunStep { kOpen, kConnect, kSerial, kNumber, kDisconnect };

inline constexpr std::array<std::string_view, 5> kRunStepNames = {"open", "connect", "serial", "number",
                                                                  "disconnect"};

constexpr std::string_view RunStepName(RunStep step) { return kRunStepNames[static_cast<size_t>(step)]; }

}  // namespace corvel::run
