// corvel-dl read-part | read-access: a configuration record from the chip into
// its commented file (in the current folder, or -o FILE).
#include <cstdio>
#include <memory>
#include <string>

#include "cli/chip_session.h"
#include "cli/commands.h"
#include "config/desktop_open.h"
#include "config/record_read.h"

namespace corvel::cli {

namespace {

// Options of one read command: CLI11 fills them while parsing, and the run closure reads them
// later.
struct RecordOptions {
  std::string output;
  bool open = false;
};

// Picks the file name and checks it can be written before the chip is touched, then reads the
// record inside RunChipCommand; the return value is the process exit status.
int RunReadRecord(const GlobalOptions& global, config::RecordKind kind, const RecordOptions& options) {
  // Without -o the file takes the fixed name for its kind, in the current folder; for example,
  // read-access writes config::kAccessFileName.
  const std::string path = options.output.empty()
                               ? std::string(kind == config::RecordKind::kPartition ? config::kPartitionFileName
                                                                                    : config::kAccessFileName)
                               : options.output;
  // A file that cannot be written is known before the chip is read.
  if (auto checked = config::CheckOutputFile(path); !checked) {
    return ExitWith(Outcome::kInput, checked.error().text + "\n");
  }
  return RunChipCommand(global, kind == config::RecordKind::kPartition ? "read-part" : "read-access",
                        [&](OperationContext& chip) {
    config::OutputFile written;
    // `written` is reported only on kOk; a chip failure goes through chip.ChipFailure(), while a
    // file failure counts as bad input.
    switch (config::ReadRecordToFile(chip.link, kind, path, &written)) {
      case config::ReadRecordResult::kChipFailed: return chip.ChipFailure();
      case config::ReadRecordResult::kFileFailed: return Outcome::kInput;
      case config::ReadRecordResult::kOk: break;
    }
    ReportWritten(chip.sink, written);
    // A failure to open the editor is only reported: the file is already written, so the outcome
    // stays kOk.
    if (options.open) {
      auto opened = config::OpenWithDesktop(path);
      if (!opened) chip.sink.AppendError(opened.error().text + "\n");
    }
    return Outcome::kOk;
  });
}

void AddReadCommand(CLI::App& app, const GlobalOptions& global, CommandRun& run, const char* name,
                    const char* summary, config::RecordKind kind) {
  // Held by shared pointer because CLI11 writes into it at parse time and the run closure reads it
  // afterwards, long after this function has returned.
  auto options = std::make_shared<RecordOptions>();
  CLI::App* command = app.add_subcommand(name, summary);
  command->add_option("-o,--output", options->output, "File to write (default: in the current folder)");
  command->add_flag("--open", options->open, "Open the written file in the desktop's editor");
  // Runs only when this subcommand is chosen, and only stores the work in `run`; main calls it
  // after the global options are checked. `global` and `run` are captured by reference, so both
  // must outlive the run.
  command->callback([&run, &global, kind, options] {
    run = [&global, kind, options] { return RunReadRecord(global, kind, *options); };
  });
}

}  // namespace

void SetupRecordCommands(CLI::App& app, const GlobalOptions& global, CommandRun& run) {
  AddReadCommand(app, global, run, "read-part", "Read the partition record into ble_part_config.cfg",
                 config::RecordKind::kPartition);
  AddReadCommand(app, global, run, "read-access", "Read the access record into ble_access_config.cfg",
                 config::RecordKind::kAccess);
}

}  // namespace corvel::cli
