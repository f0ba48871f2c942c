#include "program/download.h"

#include <algorithm>
#include <optional>
#include <string>

#include "link/boot_loader.h"
#include "link/crc16.h"
#include "program/device_info.h"
#include "program/hex_reader.h"
#include "program/image_tag.h"
#include "program/user_data_reader.h"
#include "program/verify.h"
#include "text/message.h"

namespace corvel::program {

namespace {

// The partition record's write erases the sector it sits in first.
constexpr uint32_t kPartitionSectorSize = 4096;

// How much of an image's end is read back before it is skipped: a block's
// worth, what the last blocks of its transfer wrote.
constexpr uint32_t kTailCheckBytes = kBlockSize;

// Whether the image's last bytes stand where the chip's partition record
// places its type. A transfer cut short after its erase leaves the record of
// the image before it valid over a region erased or written only in part; the
// blocks go in order, so such a region's end is where it shows.
bool TailInPlace(link::Link& link, const PreparedImage& image) {
  link::BootLoader loader(link);
  const link::Answer partition = loader.ReadFlash(link::kPartitionRecordAddr, link::kPartitionRecordSize);
  if (!partition.ok()) return false;
  const link::PartitionRecord record = link::PartitionRecord::Parse(partition.data().data());
  const std::optional<link::FlashRegion> region = record.Valid() ? record.RegionOf(image.type) : std::nullopt;
  const auto length = static_cast<uint32_t>(image.data.size());
  if (!region || length > region->size) return false;
  const uint32_t count = std::min(length, kTailCheckBytes);
  const link::Answer tail = loader.ReadFlash(region->address + length - count, static_cast<uint16_t>(count));
  if (!tail.OkWith(count)) return false;
  return std::equal(image.data.end() - count, image.data.end(), tail.data().begin());
}

text::Message<unsigned, uint32_t> SkippedLine(ImageType type) {
  if (type == ImageType::kStack) return "芯片上的stack固件与文件相同 (CRC 0x{:04X}, {}Byte), 跳过下载";
  return "芯片上的应用固件与文件相同 (CRC 0x{:04X}, {}Byte), 跳过下载";
}

Result<PreparedImage> PrepareImage(const DownloadChoice& choice, const std::string& path, bool hex, ImageType type,
                                   text::Message<> logLine) {
  const auto held = choice.contents.find(path);
  Result<ImageBuffer> image = held == choice.contents.end()
                                  ? (hex ? ReadHexImageFile(path) : ReadUserDataImageFile(path))
                                  : (hex ? ReadHexImageFile(path, held->second)
                                         : ReadUserDataImageFile(path, held->second));
  if (!image) return image.error();
  return PreparedImage{logLine, type, std::move(image->data), ImageTag(FileTitle(path))};
}

StepStatus AnswerStatus(const link::Answer& answer) {
  if (answer.ok()) return StepStatus::kOk;
  return answer.answered() ? StepStatus::kChipRefused : StepStatus::kNoAnswer;
}

}  // namespace

Result<PreparedDownload> PrepareDownload(const DownloadChoice& choice) {
  PreparedDownload prepared;
  prepared.speedUpRate = choice.speedUpRate;
  prepared.verify = choice.verify;
  prepared.skipSame = choice.skipSame;
  if (choice.partition) {
    if (choice.partitionRecord.empty()) return MakeError(ErrorKind::kBadInput, text::Format("分区文件未加载"));
    if (choice.partitionRecord.size() > kMaxPartitionRecord) {
      return MakeError(ErrorKind::kBadInput, text::Format("分区文件过长: {} 字节 (最多 {})",
                                                          choice.partitionRecord.size(), kMaxPartitionRecord));
    }
    prepared.partitionRecord = choice.partitionRecord;
  }
  if (choice.access) {
    if (choice.accessRecord.empty()) return MakeError(ErrorKind::kBadInput, text::Format("控制文件未加载"));
    if (choice.accessRecord.size() > kMaxAccessRecord) {
      return MakeError(ErrorKind::kBadInput, text::Format("控制文件过长: {} 字节 (最多 {})", choice.accessRecord.size(),
                                                          kMaxAccessRecord));
    }
    prepared.accessRecord = choice.accessRecord;
  }
  struct Step {
    const std::optional<std::string>& path;
    bool hex;
    ImageType type;
    text::Message<> logLine;
  };
  const Step steps[] = {
      {choice.appPath, true, ImageType::kApplication, "正在下载应用固件..."},
      {choice.stackPath, true, ImageType::kStack, "正在下载stack固件..."},
      {choice.bootPath, true, ImageType::kBoot, "正在下载Boot固件..."},
      {choice.userDataPath, false, ImageType::kUserData, "正在下载user数据..."},
  };
  for (const Step& step : steps) {
    if (!step.path) continue;
    auto image = PrepareImage(choice, *step.path, step.hex, step.type, step.logLine);
    if (!image) return image.error();
    prepared.images.push_back(std::move(*image));
  }
  return prepared;
}

void Download::SetRunning(bool running) {
  running_ = running;
  if (onRunningChanged) onRunningChanged(running);
}

void Download::Abort() {
  if (!running_) return;
  control_.remaining = 0;
  control_.aborted = true;
  if (verifier_ != nullptr) verifier_->Abort();
  SetRunning(false);
  link_.log().AppendLog(text::Say("手动中断下载!"));
}

DownloadResult Download::Run(const PreparedDownload& prepared, const ProgressFn& progress) {
  control_ = TransferControl{};
  // Verify reads the partition record once, after this run wrote it.
  Verifier verifier(link_);
  verifier_ = &verifier;
  SetRunning(true);
  // Every step ends the run on failure; an abort ends it after the step in flight.
  const auto Timed = [this](const char* name, const PreparedImage* image, const std::function<StepStatus()>& step) {
    return TimedStep(link_.host(), onStep, name, image, step);
  };
  auto result = [&]() -> DownloadResult {
    constexpr StepStatus kOk = StepStatus::kOk;
    if (prepared.speedUpRate &&
        Timed("speedup", nullptr, [&] { return SwitchRate(*prepared.speedUpRate); }) != kOk) {
      return DownloadResult::kFailed;
    }
    if (control_.aborted) return DownloadResult::kAborted;
    if (prepared.partitionRecord &&
        Timed("partition", nullptr, [&] { return WritePartition(*prepared.partitionRecord); }) != kOk) {
      return DownloadResult::kFailed;
    }
    if (control_.aborted) return DownloadResult::kAborted;
    if (prepared.accessRecord && Timed("access", nullptr, [&] { return WriteAccess(*prepared.accessRecord); }) != kOk) {
      return DownloadResult::kFailed;
    }
    const auto ended = [](StepStatus status) {
      return status == StepStatus::kInterrupted ? DownloadResult::kAborted : DownloadResult::kFailed;
    };
    for (const PreparedImage& image : prepared.images) {
      if (control_.aborted) return DownloadResult::kAborted;
      const StepStatus written = Timed(ImageStepName(image.type), &image, [&] {
        if (prepared.skipSame && OnChipAlready(image)) return StepStatus::kSkipped;
        // An abort during the record's reads must not start the erase.
        if (control_.aborted) return StepStatus::kInterrupted;
        return WriteImage(image, progress);
      });
      if (written != StepStatus::kOk && written != StepStatus::kSkipped) return ended(written);
      if (!prepared.verify || control_.aborted) continue;
      const StepStatus verified =
          Timed(VerifyStepName(image.type), nullptr, [&] { return verifier.Verify(image, progress); });
      if (verified != StepStatus::kOk) return ended(verified);
    }
    return control_.aborted ? DownloadResult::kAborted : DownloadResult::kOk;
  }();
  verifier_ = nullptr;
  if (running_) SetRunning(false);
  return result;
}

const char* ImageStepName(ImageType type) {
  for (const ImageSteps& steps : kImageSteps) {
    if (steps.type == type) return steps.write;
  }
  return "image";
}

const char* VerifyStepName(ImageType type) {
  for (const ImageSteps& steps : kImageSteps) {
    if (steps.type == type) return steps.verify;
  }
  return "verify";
}

StepStatus TimedStep(link::Host& host, const StepFn& onStep, const char* name, const PreparedImage* image,
                     const std::function<StepStatus()>& step) {
  const uint64_t startMicros = host.NowMicros();
  const StepStatus status = step();
  if (onStep) {
    const double seconds = static_cast<double>((host.NowMicros() - startMicros) / 1000) * 0.001;
    const uint16_t crc = image ? link::Crc16(image->data.data(), static_cast<uint32_t>(image->data.size())) : 0;
    onStep(StepReport{name, status, seconds, image, crc});
  }
  return status;
}

StepStatus Download::WriteImage(const PreparedImage& image, const ProgressFn& progress) {
  link_.log().AppendLog(text::Say(image.logLine));
  switch (TransferImage(link_, control_, image.data.data(), static_cast<uint32_t>(image.data.size()), image.tag,
                        image.type, progress)) {
    case TransferResult::kOk: return StepStatus::kOk;
    case TransferResult::kFailed: return control_.unanswered ? StepStatus::kNoAnswer : StepStatus::kChipRefused;
    case TransferResult::kAborted: return StepStatus::kInterrupted;
  }
  return StepStatus::kChipRefused;
}

// The boot loader writes an image's record only once the whole image has
// arrived and its CRC held, so a valid record naming this image's CRC, size
// and tag says the chip held it once; its end read back says no later
// transfer was cut short over it. Boot and user data have no record: always sent.
bool Download::OnChipAlready(const PreparedImage& image) {
  const std::optional<link::ImageRecord> which = link::ImageRecordOf(image.type);
  if (!which) return false;
  const auto length = static_cast<uint32_t>(image.data.size());
  const uint16_t crc = link::Crc16(image.data.data(), length);
  const std::optional<ImageRecordFields> record = ReadImageRecord(link_, *which);
  if (!record || !record->Valid() || record->crc != crc || record->size != length || record->name != image.tag) {
    return false;
  }
  if (length > 0 && !TailInPlace(link_, image)) return false;
  link_.log().AppendLog(text::Format(SkippedLine(image.type), crc, length));
  return true;
}

StepStatus Download::SwitchRate(uint32_t rate) {
  link::BootLoader loader(link_);
  const link::Answer answer = loader.SetRate(rate);
  if (!answer.ok()) {
    // The rate asked for, refused with a status or unanswered.
    link_.log().AppendHint(answer.answered()
                               ? text::Format("芯片拒绝切换到波特率{} (状态0x{:02X})", rate, answer.status())
                               : text::Format("芯片未回应切换到波特率{}的命令", rate));
    return AnswerStatus(answer);
  }
  // After a handshake at 230400 the chip runs its UART at twice the rate asked for.
  const uint32_t lineRate = connection_.rateClass() == 1 ? 2 * rate : rate;
  link::Host& host = link_.host();
  // Bytes still on their way out would leave at the new rate as noise. A
  // drain cut off by its limit does not stop the switch: the chip has
  // switched already.
  (void)host.DrainOutput(kRateDrainLimitMicros);
  auto changed = host.SetBaudRate(lineRate);
  if (!changed) {
    link_.log().AppendLog(text::Format("无法切换到波特率{}: {}", lineRate, changed.error().text));
    return StepStatus::kPort;
  }
  // The boot loader answers before it reconfigures its UART: give it time,
  // then drop what came in while both ends changed rate (it can only be
  // garbled, and a glitch of the chip's switch may arrive late).
  if (rateSettleMicros_ > 0) host.SleepMicros(rateSettleMicros_);
  host.DiscardInput();
  return StepStatus::kOk;
}

StepStatus Download::WritePartition(const std::vector<uint8_t>& record) {
  link_.log().AppendLog(text::Say("正在写入分区信息..."));
  link_.log().AppendLog(text::Format("文本大小：{}Byte", record.size()));
  link::BootLoader loader(link_);
  StepStatus status = AnswerStatus(loader.SectorErase(link::kPartitionRecordAddr, kPartitionSectorSize));
  if (status == StepStatus::kOk) {
    status = AnswerStatus(loader.WriteFlash(link::kPartitionRecordAddr, record.data(), record.size()));
  }
  link_.log().AppendLog(status == StepStatus::kOk ? text::Say("分区信息写入成功!") : text::Say("分区信息写入失败!"));
  return status;
}

StepStatus Download::WriteAccess(const std::vector<uint8_t>& record) {
  link_.log().AppendLog(text::Say("正在写入控制访问信息..."));
  link_.log().AppendLog(text::Format("文本大小：{}Byte", record.size()));
  link::BootLoader loader(link_);
  const StepStatus status = AnswerStatus(loader.WriteAccessRecord(record.data(), record.size()));
  link_.log().AppendLog(status == StepStatus::kOk ? text::Say("控制访问信息写入成功!")
                                                  : text::Say("控制访问信息写入失败!"));
  return status;
}

}  // namespace corvel::program
