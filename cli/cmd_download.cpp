// corvel-dl download | verify | erase-chip | erase-user: programming, the
// read-back that checks it, and the two erase buttons.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/chip_session.h"
#include "cli/commands.h"
#include "config/record_file.h"
#include "program/chip_erase.h"
#include "program/download.h"
#include "program/verify.h"
#include "text/gbk.h"
#include "text/read_file.h"
#include "text/message.h"

namespace corvel::cli {

namespace {

struct DownloadOptions {
  std::string part, access, app, stack, boot, user;
  std::optional<uint32_t> speedUp;
  bool verify = false;
};

std::optional<std::string> Given(const std::string& path) {
  return path.empty() ? std::nullopt : std::optional<std::string>(path);
}

// Loading a record file, as the window's load buttons do; kExitOk, or the
// refusal's status. A file without its marker logs the window's line; any
// other problem is a message on stderr.
int LoadRecord(const std::string& path, config::RecordKind kind, std::vector<uint8_t>& record) {
  auto bytes = text::ReadFile(path);
  if (!bytes) return ExitWith(Outcome::kInput, bytes.error().text + "\n");
  auto loaded = config::LoadRecordFile(*bytes, kind);
  if (!loaded) {
    if (!config::IsMarkerMissing(loaded.error())) {
      return ExitWith(Outcome::kInput, text::Format("{}: {}\n", path, loaded.error().text));
    }
    std::printf("%s\n", loaded.error().text.c_str());
    return ExitStatusFor(Outcome::kInput);
  }
  record = std::move(*loaded);
  return kExitOk;
}

// How a step of the download or the verify ended, in the run's words.
Outcome OutcomeOf(program::StepStatus status) {
  switch (status) {
    case program::StepStatus::kOk: return Outcome::kOk;
    case program::StepStatus::kChipRefused: return Outcome::kChipRefused;
    case program::StepStatus::kNoAnswer: return Outcome::kNoAnswer;
    case program::StepStatus::kInterrupted: return Outcome::kInterrupted;
    case program::StepStatus::kPort: return Outcome::kPort;
    case program::StepStatus::kMismatch: return Outcome::kMismatch;
  }
  return Outcome::kChipRefused;
}

// The run's steps and images, for the summary and --json.
void Record(RunRecord& record, const program::StepReport& step) {
  record.steps.push_back({step.name, OutcomeOf(step.status), step.seconds});
  if (step.image == nullptr) return;
  // The tag as `info` shows an image's name: GBK, zero bytes adding nothing.
  std::string tag;
  for (const uint8_t byte : step.image->tag) {
    if (byte != 0) tag.push_back(static_cast<char>(byte));
  }
  record.images.push_back(
      {step.name, static_cast<uint32_t>(step.image->data.size()), step.crc, text::GbkToUtf8(tag)});
}

// A failed operation's outcome: a verify that read back other bytes is the
// run's result too; else how the chip failed.
Outcome FailureOf(const OperationContext& chip, const RunRecord& record) {
  for (const StepRecord& step : record.steps) {
    if (step.status == Outcome::kMismatch) return Outcome::kMismatch;
  }
  return chip.ChipFailure();
}

}  // namespace

Outcome RunPreparedDownload(OperationContext& chip, const program::PreparedDownload& prepared) {
  program::Download download(chip.link, chip.connection);
  chip.onInterrupt = [&download] { download.Abort(); };
  download.onStep = [&chip](const program::StepReport& step) { Record(chip.record, step); };
  const auto result = download.Run(prepared, chip.progress);
  chip.onInterrupt = nullptr;
  return result == program::DownloadResult::kOk ? Outcome::kOk : FailureOf(chip, chip.record);
}

namespace {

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
  choice.partition = !options.part.empty();
  choice.access = !options.access.empty();
  choice.verify = options.verify;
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
  return RunChipCommand(global, "download",
                        [&prepared](OperationContext& chip) { return RunPreparedDownload(chip, *prepared); });
}

// Reads back and compares what the image options give, as a download with
// --verify would after programming them; nothing is written.
int RunVerify(const GlobalOptions& global, const DownloadOptions& options) {
  const program::DownloadChoice choice = ImageChoice(options);
  if (const int status = CheckTicked(choice); status != kExitOk) return status;
  auto prepared = program::PrepareDownload(choice);
  if (!prepared) return ExitWith(Outcome::kInput, prepared.error().text + "\n");
  return RunChipCommand(global, "verify", [&prepared](OperationContext& chip) {
    program::Verifier verifier(chip.link);
    chip.onInterrupt = [&verifier] { verifier.Abort(); };
    verifier.onStep = [&chip](const program::StepReport& step) { Record(chip.record, step); };
    const program::StepStatus status = verifier.VerifyAll(prepared->images, chip.progress);
    chip.onInterrupt = nullptr;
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
  download->callback([&run, &global, options] {
    run = [&global, options] { return RunDownload(global, *options); };
  });

  auto verifyOptions = std::make_shared<DownloadOptions>();
  CLI::App* verify = app.add_subcommand("verify", "Read back what is given from the regions the chip's partition "
                                                  "record names and compare, in the order app, stack, boot, user data");
  AddImageOptions(*verify, *verifyOptions);
  verify->callback([&run, &global, verifyOptions] {
    run = [&global, verifyOptions] { return RunVerify(global, *verifyOptions); };
  });

  AddLinkCommand(app, global, run, "erase-chip", "Erase the whole flash", program::EraseChip);
  AddLinkCommand(app, global, run, "erase-user", "Erase the user data area named by the chip's partition record",
                 program::EraseUserArea);
}

}  // namespace corvel::cli
