/*
 * Drives one image's download through the boot loader in three phases: erase the region for the
 * image type, request the transfer with the length, a CRC-16 of the whole image and the tag, then
 * send numbered blocks and await each one's answer before the next. The shared TransferControl is
 * checked between phases, and its remaining count drives the block loop, so an abort that empties
 * it ends the loop after the block in flight.
 */
#include "program/image_transfer.h"

#include <algorithm>
#include <optional>
#include <string>

#include "link/boot_loader.h"
#include "link/crc16.h"
#include "text/message.h"

namespace corvel::program {

namespace {

constexpr uint32_t kMaxBlockSize = link::kMaxBlockData;

}  // namespace

TransferResult TransferImage(link::Link& link, TransferControl& control, const uint8_t* image, uint32_t length,
                             const std::array<uint8_t, 4>& tag, ImageType type, const ProgressFn& progress,
                             uint32_t blockSize) {
  link::BootLoader loader(link);
  log::Log& log = link.log();
  // A block size of 0 becomes 1, and anything above the link's block limit becomes that limit.
  blockSize = std::clamp<uint32_t>(blockSize, 1, kMaxBlockSize);
  control.remaining = length;
  int position = 0;
  // One percent of the image in bytes: for a 25600-byte image step is 256, so after the first
  // 256-byte block positions 0 and 1 are reported.
  const float step = static_cast<float>(length) * 0.01f;
  const uint16_t crc = link::Crc16(image, length);

  log.AppendLog(text::Format("传输文件大小：{}Byte", length));
  log.AppendLog(text::Say("正在擦出flash..."));
  switch (loader.Erase(type).status()) {
    case link::kStatusEraseFailed:
      log.AppendLog(text::Say("擦除失败!"));
      return TransferResult::kFailed;
    case link::kStatusPartitionInvalid:
      log.AppendLog(text::Say("分区信息无效!"));
      return TransferResult::kFailed;
    case 0:
      log.AppendLog(text::Say("falsh擦除完成!"));
      break;
    default:  // no answer, or a status with no meaning here: go on
      break;
  }
  if (control.aborted) return TransferResult::kAborted;

  log.AppendLog(text::Say("正在请求传输..."));
  switch (loader.RequestTransfer(type, length, crc, tag).status()) {
    case link::kStatusPartitionInvalid:
      log.AppendLog(text::Say("分区信息无效!"));
      return TransferResult::kFailed;
    case link::kStatusTooLarge:
      log.AppendLog(text::Say("传输文件大小超出配置的flash大小，请重新划分分区参数"));
      return TransferResult::kFailed;
    case 0:
      log.AppendLog(text::Say("请求传输成功正在下载..."));
      break;
    default:
      break;
  }
  if (control.aborted) return TransferResult::kAborted;

  const uint64_t startMicros = link.host().NowMicros();
  uint16_t blockNumber = 0;
  uint32_t offset = 0;
  // Remaining is reduced before the block is sent, so an abort that sets it to zero stops the loop
  // without a further block.
  while (control.remaining > 0) {
    const uint32_t n = std::min(blockSize, control.remaining);
    control.remaining -= n;
    ++blockNumber;
    (void)loader.SendDataBlock(blockNumber, image + offset, n);
    offset += n;

    const float sent = static_cast<float>(blockNumber) * static_cast<float>(blockSize);
    // Reports every position whose byte mark the blocks sent so far have reached; the small
    // negative margin lets a mark landing exactly on the sent count pass despite float rounding.
    while (sent - static_cast<float>(position) * step > -0.003f) {
      if (progress) progress(position, offset, length);
      ++position;
      link.host().PumpMessages();
    }

    const link::Answer answer = loader.AwaitDataBlock();
    if (!answer.ok()) {
      // Tells a chip that did not answer apart from one that answered with a failure.
      control.unanswered = !answer.answered();
      log.AppendLog(text::Say("编程失败!"));
      return TransferResult::kFailed;
    }
  }
  if (control.aborted) return TransferResult::kAborted;

  log.AppendLog(text::Say("文件传输结束:编程成功!"));
  // Elapsed microseconds are cut to whole milliseconds before scaling, so 1234567 µs logs 1.2340
  // s.
  const double seconds = static_cast<double>((link.host().NowMicros() - startMicros) / 1000) * 0.001;
  log.AppendLog(text::Format("下载耗时:{:.4f}s", seconds));
  return TransferResult::kOk;
}

}  // namespace corvel::program
