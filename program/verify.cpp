/*
 * Compares each prepared image with what the chip's flash holds. The partition record is read once
 * per Verifier and kept in partition_, then used to find the image type's region; that region is
 * streamed through FlashReader, whose callback checks each chunk against the file and stops at the
 * first differing byte, and the switch turns the read's status into the step's.
 */
#include "program/verify.h"

#include <algorithm>

#include "base/bytes.h"
#include "link/boot_loader.h"
#include "text/message.h"

namespace corvel::program {

namespace {

// "正在校验..." mirrors the download's "正在下载...".
std::string_view VerifyingLine(ImageType type) {
  // User data and the whole chip share the line after the switch.
  switch (type) {
    case ImageType::kApplication: return text::Say("正在校验应用固件...");
    case ImageType::kStack: return text::Say("正在校验stack固件...");
    case ImageType::kBoot: return text::Say("正在校验Boot固件...");
    case ImageType::kUserData:
    case ImageType::kWholeChip: break;
  }
  return text::Say("正在校验user数据...");
}

StepStatus ReadFailure(FlashReadStatus status) {
  // Only kNoAnswer maps to kNoAnswer; kRefused, the other status passed here, becomes
  // kChipRefused.
  return status == FlashReadStatus::kNoAnswer ? StepStatus::kNoAnswer : StepStatus::kChipRefused;
}

}  // namespace

StepStatus Verifier::ReadPartition() {
  // A kept record is reused, so later calls read no flash for it; a failed read keeps nothing and
  // is tried again on the next call.
  if (partition_) return StepStatus::kOk;
  link::BootLoader loader(link_);
  const link::Answer answer = loader.ReadFlash(link::kPartitionRecordAddr, link::kPartitionRecordSize);
  if (!answer.ok()) {
    link_.log().AppendLog(text::Say("读取分区信息失败!"));
    return answer.answered() ? StepStatus::kChipRefused : StepStatus::kNoAnswer;
  }
  partition_ = link::PartitionRecord::Parse(answer.data().data());
  return StepStatus::kOk;
}

StepStatus Verifier::Verify(const PreparedImage& image, const ProgressFn& progress) {
  if (reader_.aborted()) return StepStatus::kInterrupted;
  log::Log& log = link_.log();
  log.AppendLog(VerifyingLine(image.type));
  if (const StepStatus read = ReadPartition(); read != StepStatus::kOk) return read;
  // A record without its validity word places nothing.
  const std::optional<FlashRegion> region =
      partition_->Valid() ? partition_->RegionOf(image.type) : std::nullopt;
  if (!region) {
    log.AppendLog(text::Say("芯片分区信息无效, 无法校验!"));
    return StepStatus::kChipRefused;
  }
  const auto length = static_cast<uint32_t>(image.data.size());
  // This check keeps every address the callback sees inside both the file and the region.
  if (length > region->size) {
    log.AppendLog(text::Format("文件长度{}大于芯片分区长度{}, 无法校验!", length, region->size));
    return StepStatus::kChipRefused;
  }

  uint32_t differsAt = 0;
  uint8_t chipByte = 0;
  const uint8_t* file = image.data.data();
  const FlashReadResult read = reader_.Read(
      region->address, length,
      [&](uint32_t address, const uint8_t* data, uint32_t count) {
        // Callback addresses are absolute flash addresses: a chunk at the region start plus 0x100
        // is compared from file byte 0x100.
        const uint8_t* expected = file + (address - region->address);
        for (uint32_t i = 0; i < count; ++i) {
          if (data[i] == expected[i]) continue;
          differsAt = address + i;
          chipByte = data[i];
          // Returning false stops the read, which then reports kStopped with differsAt and
          // chipByte already set.
          return false;
        }
        return true;
      },
      progress);
  switch (read.status) {
    case FlashReadStatus::kOk:
      log.AppendLog(text::Say("校验成功!"));
      return StepStatus::kOk;
    case FlashReadStatus::kStopped:
      log.AppendLog(text::Format("校验失败: 地址0x{:08X} 芯片0x{:02X} 文件0x{:02X}", differsAt, chipByte,
                                 file[differsAt - region->address]));
      return StepStatus::kMismatch;
    case FlashReadStatus::kInterrupted: return StepStatus::kInterrupted;
    case FlashReadStatus::kRefused:
    case FlashReadStatus::kNoAnswer: break;
  }
  // Logs the flash address at which the read failed.
  LogReadFailure(log, read.address);
  return ReadFailure(read.status);
}

StepStatus Verifier::VerifyAll(const std::vector<PreparedImage>& images, const ProgressFn& progress) {
  for (const PreparedImage& image : images) {
    const StepStatus status = TimedStep(link_.host(), onStep, VerifyStepName(image.type), nullptr,
                                        [&] { return Verify(image, progress); });
    if (status != StepStatus::kOk) return status;
  }
  return StepStatus::kOk;
}

}  // namespace corvel::program
