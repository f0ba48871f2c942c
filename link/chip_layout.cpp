/*
 * Converts the partition record between its 52 bytes of little-endian words and the struct, and
 * gives each image type's flash region. Parse and Serialize both walk ForEachWord's one field
 * list, so word i always sits at byte i*4.
 */
#include "link/chip_layout.h"

#include "base/bytes.h"

namespace corvel::link {

namespace {

// The words in file order, so parse and serialize cannot disagree.
template <class Record, class Fn>
void ForEachWord(Record& r, Fn fn) {
  decltype(&r.PartInfoValid) const words[] = {&r.PartInfoValid, &r.AppAddr,       &r.AppSize,       &r.StackAddr,     &r.StackSize,
                         &r.SblAddr,       &r.SblSize,       &r.UserData2Addr, &r.UserData2Size, &r.UserData1Addr,
                         &r.UserData1Size, &r.FreeAddr,      &r.FreeSize};
  // Ties the list to the thirteen names of kPartitionFields, so a word added here alone fails to
  // compile.
  static_assert(std::size(words) == kPartitionFields.size());
  // For example, AppSize is third, index 2, so it sits at byte 8.
  for (size_t i = 0; i < std::size(words); ++i) fn(i * 4, *words[i]);
}

}  // namespace

PartitionRecord PartitionRecord::Parse(const uint8_t* bytes) {
  PartitionRecord r;
  // Reads all 52 bytes, so the caller must supply the whole record.
  ForEachWord(r, [bytes](size_t at, uint32_t& word) { word = ReadLe32(bytes + at); });
  return r;
}

void PartitionRecord::Serialize(uint8_t* out) const {
  ForEachWord(*this, [out](size_t at, const uint32_t& word) { WriteLe32(out + at, word); });
}

std::array<uint8_t, kPartitionRecordSize> PartitionRecord::Bytes() const {
  std::array<uint8_t, kPartitionRecordSize> bytes{};
  Serialize(bytes.data());
  return bytes;
}

std::optional<FlashRegion> PartitionRecord::RegionOf(ImageType type) const {
  switch (type) {
    case ImageType::kApplication: return FlashRegion{AppAddr, AppSize};
    case ImageType::kStack: return FlashRegion{StackAddr, StackSize};
    case ImageType::kBoot: return FlashRegion{SblAddr, SblSize};
    // UserData2's words are parsed but no image type returns them.
    case ImageType::kUserData: return FlashRegion{UserData1Addr, UserData1Size};
    case ImageType::kWholeChip: break;
  }
  // The whole chip has no single region, so the caller gets nothing.
  return std::nullopt;
}

}  // namespace corvel::link
