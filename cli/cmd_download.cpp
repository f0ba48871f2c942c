// corvel-dl download | verify | erase-chip | erase-user: programming, the
// read-back that checks it, and the two erase buttons.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/chip_session.h"
#include "cli/commands.h"
#include "run/download_operation.h"
#include "config/record_file.h"
#include "program/chip_erase.h"
#include "program/download.h"
#include "program/verify.h"
#include "text/read_file.h"
#include "text/message.h"

namespace corvel::cli {

namespace {

// Values for download and verify as parsed; an empty string means the option was not given.
struct DownloadOptions {
  std::string part, access, app, stack, boot, user;
  std::optional<uint32_t> speedUp;
  bool verify = false;
  bool skipSame = false;
};

// An empty path and an absent option both become nullopt.
std::optional<std::string> Given(const std::string& path) {
  return path.empty() ? std::nullopt : std::optional<std::string>(path);
}

// Loading a record file, as the window's load buttons do; kExitOk, or the
// refusal's status. A file without its marker logs the window's line; any
// other problem is a message on stderr.
int LoadRecord(const std::string& path, config::RecordKind kind, std::vector<uint8_t>& record) {
  // An unreadable file is refused before its contents are checked against kind.
  auto bytes = text::ReadFile(path);
  if (!bytes) return ExitWith(Outcome::kInput, bytes.error().text + "\n");
  auto loaded = config::LoadRecordFile(*bytes, kind);
  if (!loaded) {
    if (!config::IsMarkerMissing(loaded.error())) {
      return ExitWith(Outcome::kInput, text::Format("{}: {}\n", path, loaded.error().text));
    }
    // A missing marker goes to stdout, where the log lines go, not stderr, yet the run still ends
    // with the input status.
    std::printf("%s\n", loaded.error().text.c_str());
    return ExitStatusFor(Outcome::kInput);
  }
  record = std::move(*loaded);
  return kExitOk;
}

// The image rows, as download and verify share them.
program::DownloadChoice ImageChoice(const DownloadOptions& options) {
  program::DownloadChoice choice;
  choice.appPath = Given(options.app);
  choice.stackPath = Given(options.stack);
  choice.bootPath = Given(options.boot);
  choice.userDataPath = Given(options.user);
  return choice;
}

// kExitOk, or the refusal's status when no image is given.
int CheckTicked(const program::DownloadChoice& choice) {
  if (!choice.NothingTicked()) return kExitOk;
  return ExitWith(Outcome::kInput, std::string(text::Say("请勾选下载类型!")) + "\n");
}

int RunDownload(const GlobalOptions& global, const DownloadOptions& options) {
  program::DownloadChoice choice = ImageChoice(options);
  choice.speedUpRate = options.speedUp;
  // Both flags are only whether a path was given; their records are filled in by LoadRecord below.
  choice.partition = !options.part.empty();
  choice.access = !options.access.empty();
  choice.verify = options.verify;
  choice.skipSame = options.skipSame;
  // The image check comes first, so with nothing ticked no record file is read.
  if (const int status = CheckTicked(choice); status != kExitOk) return status;
  if (choice.partition) {
    const int status = LoadRecord(options.part, config::RecordKind::kPartition, choice.partitionRecord);
    if (status != kExitOk) return status;
  }
  if (choice.access) {
    const int status = LoadRecord(options.access, config::RecordKind::kAccess, choice.accessRecord);
    if (status != kExitOk) return status;
  }
  // Everything is read and checked before the port is opened.
  auto prepared = program::PrepareDownload(choice);
  if (!prepared) return ExitWith(Outcome::kInput, prepared.error().text + "\n");
  // prepared is captured by reference; it stays alive because RunChipCommand only returns once the
  // whole run has produced its status.
  return RunChipCommand(global, "download",
                        [&prepared](OperationContext& chip) { return RunPreparedDownload(chip, *prepared); });
}

// Reads back and compares what the image options give, as a download with
// --verify would after programming them; nothing is written.
int RunVerify(const GlobalOptions& global, const DownloadOptions& options) {
  // Only the image rows apply; partition, access, speed-up and the download flags play no part in
  // verify.
  const program::DownloadChoice choice = ImageChoice(options);
  if (const int status = CheckTicked(choice); status != kExitOk) return status;
  auto prepared = program::PrepareDownload(choice);
  if (!prepared) return ExitWith(Outcome::kInput, prepared.error().text + "\n");
  return RunChipCommand(global, "verify", [&prepared](OperationContext& chip) {
    program::Verifier verifier(chip.link);
    // While the read-back runs, an interrupt aborts this verifier; the handler is cleared below
    // before the verifier goes out of scope, so it never refers to a destroyed object.
    chip.onInterrupt = [&verifier] { verifier.Abort(); };
    // Each step's report is written into this port's record as it happens.
    verifier.onStep = [&chip](const program::StepReport& step) { RecordStep(chip.record, step); };
    const program::StepStatus status = verifier.VerifyAll(prepared->images, chip.progress);
    chip.onInterrupt = nullptr;
    // On failure the outcome is derived from the record the steps filled in.
    return status == program::StepStatus::kOk ? Outcome::kOk : FailureOf(chip, chip.record);
  });
}

void AddImageOptions(CLI::App& command, DownloadOptions& options) {
  command.add_option("--app", options.app, "Application firmware (Intel HEX)");
  command.add_option("--stack", options.stack, "Protocol stack firmware (Intel HEX)");
  command.add_option("--boot", options.boot, "Boot firmware (Intel HEX)");
  command.add_option("--user", options.user, "User data (text of hexadecimal pairs)");
}

}  // namespace

void SetupDownloadCommands(CLI::App& app, const GlobalOptions& global, CommandRun& run) {
  // The callbacks hold the shared_ptr, so the parsed values outlive this setup function until run
  // is called.
  auto options = std::make_shared<DownloadOptions>();
  CLI::App* download = app.add_subcommand("download", "Program what is given, in a fixed order: speed-up, "
                                                      "partition, access, app, stack, boot, user data");
  download->add_option("--part", options->part, "Partition file to write (ble_part_config.cfg format)");
  download->add_option("--access", options->access, "Access file to write (ble_access_config.cfg format)");
  AddImageOptions(*download, *options);
  download->add_option("--speedup", options->speedUp, "Switch the link to this rate first (e.g. 500000)")
      ->check(CLI::PositiveNumber);
  download->add_flag("--verify", options->verify,
                     "Read each image back once programmed and compare it, before the next image");
  download->add_flag("--skip-same", options->skipSame,
                     "Leave out the app or stack image when the chip's record of it shows the same CRC, size "
                     "and name");
  download->callback([&run, &global, options] {
    run = [&global, options] { return RunDownload(global, *options); };
  });

  // verify has its own options object, so values given to download never reach it.
  auto verifyOptions = std::make_shared<DownloadOptions>();
  CLI::App* verify = app.add_subcommand("verify", "Read back what is given from the regions the chip's partition "
                                                  "record names and compare, in the order app, stack, boot, user data");
  AddImageOptions(*verify, *verifyOptions);
  verify->callback([&run, &global, verifyOptions] {
    run = [&global, verifyOptions] { return RunVerify(global, *verifyOptions); };
  });

  // Each erase is a single link function, so AddLinkCommand covers it; a false return becomes the
  // chip's failure.
  AddLinkCommand(app, global, run, "erase-chip", "Erase the whole flash", program::EraseChip);
  AddLinkCommand(app, global, run, "erase-user", "Erase the user data area named by the chip's partition record",
                 program::EraseUserArea);
}

}  // namespace corvel::cli
