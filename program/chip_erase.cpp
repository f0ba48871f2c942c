#include "program/chip_erase.h"

#include <algorithm>
#include <array>

#include "link/boot_loader.h"
#include "text/message.h"

namespace corvel::program {

namespace {
// The user area's address and the low 16 bits of its size: all the erase
// needs of the record, so a longer answer is not asked for.
constexpr size_t kUserAreaFieldsEnd = link::PartitionFieldOffset("UserData1Size") + 2;
}  // namespace

bool EraseChip(link::Link& link) {
  link.log().AppendLog(text::Say("正在全片擦出flash..."));
  link::BootLoader loader(link);
  const bool ok = loader.Erase(link::ImageType::kWholeChip).ok();
  link.log().AppendLog(ok ? text::Say("擦出flash成功!") : text::Say("擦出flash失败!"));
  return ok;
}

bool EraseUserArea(link::Link& link) {
  link.log().AppendLog(text::Say("正在擦除user数据区域..."));
  link::BootLoader loader(link);
  const link::Answer answer = loader.ReadFlash(link::kPartitionRecordAddr, link::kPartitionPageRead);
  if (!answer.OkWith(kUserAreaFieldsEnd)) return false;  // never act on bytes not sent
  std::array<uint8_t, link::kPartitionRecordSize> bytes{};
  std::copy_n(answer.data().begin(), std::min<size_t>(answer.data().size(), bytes.size()), bytes.begin());
  const link::PartitionRecord record = link::PartitionRecord::Parse(bytes.data());
  // The address as stored, and the low 16 bits of the size (a 64 KiB area
  // goes out as length 0, as the boot loader's field is 16 bits wide).
  const bool ok = loader.SectorErase(record.UserData1Addr, record.UserData1Size).ok();
  link.log().AppendLog(ok ? text::Say("擦出flash成功") : text::Say("擦出falsh失败"));
  return ok;
}

}  // namespace corvel::program
