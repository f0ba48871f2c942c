/*
 * Runs a prepared download on a connected chip and folds its step reports into the run's record.
 * While the download runs, Ctrl-C reaches its abort through onInterrupt, which is cleared again
 * once Run returns; each step is recorded as it ends, and a failed run's outcome prefers a
 * recorded mismatch over the link's last failure.
 */
#include "run/download_operation.h"

#include <string>

#include "text/gbk.h"

namespace corvel::run {

namespace {

// How a step of the download or the verify ended, in the run's words.
Outcome OutcomeOf(program::StepStatus status) {
  switch (status) {
    case program::StepStatus::kOk: return Outcome::kOk;
    case program::StepStatus::kChipRefused: return Outcome::kChipRefused;
    case program::StepStatus::kNoAnswer: return Outcome::kNoAnswer;
    case program::StepStatus::kInterrupted: return Outcome::kInterrupted;
    case program::StepStatus::kPort: return Outcome::kPort;
    case program::StepStatus::kMismatch: return Outcome::kMismatch;
    case program::StepStatus::kSkipped: return Outcome::kSkipped;
  }
  // Reached only for a value outside the enum's listed members.
  return Outcome::kChipRefused;
}

}  // namespace

void RecordStep(RunRecord& record, const program::StepReport& step) {
  record.steps.push_back({step.name, OutcomeOf(step.status), step.seconds});
  // A step without an image adds only its step line.
  if (step.image == nullptr) return;
  // The tag as `info` shows an image's name: GBK, zero bytes adding nothing.
  std::string tag;
  for (const uint8_t byte : step.image->tag) {
    // Zero bytes are dropped anywhere in the tag, not only at its end, so the bytes on either side
    // of one are joined.
    if (byte != 0) tag.push_back(static_cast<char>(byte));
  }
  record.images.push_back(
      {step.name, static_cast<uint32_t>(step.image->data.size()), step.crc, text::GbkToUtf8(tag)});
}

Outcome FailureOf(const OperationContext& chip, const RunRecord& record) {
  for (const StepRecord& step : record.steps) {
    // Every recorded step is scanned, so a mismatch anywhere in the record wins over the link's
    // failure.
    if (step.status == Outcome::kMismatch) return Outcome::kMismatch;
  }
  return chip.ChipFailure();
}

Outcome RunPreparedDownload(OperationContext& chip, const program::PreparedDownload& prepared) {
  program::Download download(chip.link, chip.connection);
  chip.onInterrupt = [&download] { download.Abort(); };
  download.onStep = [&chip](const program::StepReport& step) { RecordStep(chip.record, step); };
  const auto result = download.Run(prepared, chip.progress);
  chip.onInterrupt = nullptr;
  return result == program::DownloadResult::kOk ? Outcome::kOk : FailureOf(chip, chip.record);
}

}  // namespace corvel::run
