/*
 * Implements ChipMemory. Flash and OTP start erased at 0xFF, programming can only clear bits, and
 * erases widen to whole units. The boot loader's partition and image records are read and written
 * at fixed flash addresses, and the whole state can be saved to bytes and restored. Factory starts
 * from the empty constructor, then writes the default partition record, the access record's valid
 * word, two demo images with matching records, and the serial number in OTP page 1. Records go
 * through ReplaceFlash so they can be overwritten without an erase, while image data from the
 * protocol goes through ProgramFlash.
 */
#include "sim/chip_memory.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "link/crc16.h"

namespace corvel::sim {

namespace {

// Every state file must start with these bytes; Deserialize rejects anything that does not.
constexpr char kStateMagic[8] = {'C', 'V', 'L', 'S', 'I', 'M', '0', '1'};

// A small image that stands for firmware already on the chip.
void PlaceDemoImage(ChipMemory& memory, uint32_t addr, uint32_t size, uint32_t recordAddr, const char* name,
                    uint8_t seed) {
  // There is no bounds check here, so addr + size must lie inside flash. The byte pattern depends
  // on seed, so the two demo images differ.
  uint8_t* p = memory.flash.data() + addr;
  for (uint32_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  ImageRecord record;
  record.valid = kValidFlag;
  // The CRC is taken over the bytes just written, so the record describes a valid image.
  record.crc = link::Crc16(p, size);
  record.size = size;
  // Exactly four name bytes are copied, so name must hold at least four characters.
  std::memcpy(record.name.data(), name, 4);
  memory.WriteImageRecord(recordAddr, record);
}

}  // namespace

// Flash and OTP both read 0xFF when never programmed; otpLocked and registers start cleared.
ChipMemory::ChipMemory() : flash(kFlashSize, 0xFF) {
  for (auto& page : otp) page.fill(0xFF);
}

ChipMemory ChipMemory::Factory(uint32_t serialNumber) {
  ChipMemory memory;
  const PartitionRecord partition;
  memory.WritePartitionRecord(partition);
  // Access record: valid, JTAG enabled, password and OTA start erased.
  memory.WriteWord(kAccessRecordAddr, kValidFlag);
  // The app and stack images sit at the default partition's addresses, with their records at the
  // same record addresses RegionFor reports. A later transfer of these types therefore rewrites
  // these records.
  PlaceDemoImage(memory, partition.AppAddr, 2048, kAppRecordAddr, "DEMO", 0x10);
  PlaceDemoImage(memory, partition.StackAddr, 4096, kStackRecordAddr, "STK1", 0x40);
  // Factory page: a few identification words, then the serial number.
  uint8_t* page1 = memory.Otp(1);
  WriteLe32(page1 + 0x00, 0x4C564F43);  // "COVL"
  WriteLe32(page1 + 0x04, 0x00010002);
  // WriteLe32 replaces the bytes rather than ANDing them, so this can change a serial number
  // already on the page.
  memory.SetSerialNumber(serialNumber);
  return memory;
}

void ChipMemory::SetSerialNumber(uint32_t serialNumber) { WriteLe32(Otp(1) + kSerialNumberOffset, serialNumber); }

bool ChipMemory::ProgramFlash(uint32_t addr, const uint8_t* data, size_t length) {
  if (!InFlash(addr, length)) return false;
  uint8_t* p = flash.data() + addr;
  // Example: a byte holding 0xF0 programmed with 0x3C becomes 0x30. Without an erase, a bit can
  // never go back to 1. Out-of-range calls return false and change nothing.
  for (size_t i = 0; i < length; ++i) p[i] &= data[i];
  return true;
}

bool ChipMemory::ReplaceFlash(uint32_t addr, const uint8_t* data, size_t length) {
  if (!InFlash(addr, length)) return false;
  if (length > 0) std::memcpy(flash.data() + addr, data, length);
  return true;
}

bool ChipMemory::EraseFlash(uint32_t addr, uint32_t length, uint32_t unit) {
  // A zero length is refused rather than treated as a no-op.
  if (length == 0 || !InFlash(addr, length)) return false;
  // The range widens to whole units. Example: addr 0x1010, length 0x20, unit 256 gives first
  // 0x1000 and end 0x1100, so the whole 256-byte block is erased.
  const uint32_t first = addr / unit * unit;
  const uint64_t end = (static_cast<uint64_t>(addr) + length + unit - 1) / unit * unit;
  // end is clamped to kFlashSize, so rounding up at the top of flash cannot run past the vector.
  std::fill(flash.begin() + first, flash.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(end, kFlashSize)),
            uint8_t{0xFF});
  return true;
}

void ChipMemory::EraseAllFlash() { std::fill(flash.begin(), flash.end(), uint8_t{0xFF}); }

bool ChipMemory::ProgramOtp(uint8_t page, uint32_t addr, const uint8_t* data, size_t length) {
  if (!InOtp(addr, length)) return false;
  uint8_t* p = Otp(page) + addr;
  for (size_t i = 0; i < length; ++i) p[i] &= data[i];
  return true;
}

void ChipMemory::EraseOtp(uint8_t page) { otp[page - 1].fill(0xFF); }

uint32_t ChipMemory::ReadWord(uint32_t addr) const { return ReadLe32(flash.data() + addr); }

void ChipMemory::WriteWord(uint32_t addr, uint32_t value) { WriteLe32(flash.data() + addr, value); }

PartitionRecord ChipMemory::ReadPartitionRecord() const {
  return PartitionRecord(link::PartitionRecord::Parse(flash.data() + kPartitionRecordAddr));
}

void ChipMemory::WritePartitionRecord(const link::PartitionRecord& r) { r.Serialize(flash.data() + kPartitionRecordAddr); }

std::optional<ImageRegion> ChipMemory::RegionFor(uint8_t type) const {
  const PartitionRecord r = ReadPartitionRecord();
  switch (type) {
    case kTypeBoot: return ImageRegion{r.SblAddr, r.SblSize, 0};
    case kTypeStack: return ImageRegion{r.StackAddr, r.StackSize, kStackRecordAddr};
    case kTypeUserData: return ImageRegion{r.UserData1Addr, r.UserData1Size, 0};
    case kTypeApp: return ImageRegion{r.AppAddr, r.AppSize, kAppRecordAddr};
    default: return std::nullopt;
  }
}

ImageRecord ChipMemory::ReadImageRecord(uint32_t addr) const {
  const uint8_t* p = flash.data() + addr;
  ImageRecord r;
  r.valid = ReadLe32(p);
  r.crc = ReadLe16(p + link::kImageRecordCrcOffset);
  r.size = ReadLe32(p + link::kImageRecordSizeOffset);
  std::memcpy(r.name.data(), p + link::kImageRecordNameOffset, link::kImageRecordNameLength);
  return r;
}

void ChipMemory::WriteImageRecord(uint32_t addr, const ImageRecord& r) {
  uint8_t bytes[kImageRecordSize];
  WriteLe32(bytes, r.valid);
  WriteLe16(bytes + link::kImageRecordCrcOffset, r.crc);
  // The two bytes after the CRC are unused by the boot loader, left erased.
  bytes[link::kImageRecordCrcOffset + 2] = 0xFF;
  bytes[link::kImageRecordCrcOffset + 3] = 0xFF;
  WriteLe32(bytes + link::kImageRecordSizeOffset, r.size);
  std::memcpy(bytes + link::kImageRecordNameOffset, r.name.data(), link::kImageRecordNameLength);
  // ReplaceFlash is used so a record can be rewritten over an older one without erasing its bytes
  // first.
  ReplaceFlash(addr, bytes, sizeof bytes);
}

std::vector<uint8_t> ChipMemory::Serialize() const {
  // Layout, all numbers little-endian: magic, flash size, flash, OTP page count and size, each
  // page followed by a lock byte of 0 or 1, register count, then address/value pairs. The map
  // iterates in address order, so equal states give equal bytes.
  std::vector<uint8_t> out(kStateMagic, kStateMagic + sizeof kStateMagic);
  out.reserve(out.size() + 12 + flash.size() + sizeof otp + kOtpPageCount + 4 + registers.size() * 8);
  AppendLe32(out, kFlashSize);
  out.insert(out.end(), flash.begin(), flash.end());
  AppendLe32(out, kOtpPageCount);
  AppendLe32(out, kOtpPageSize);
  for (uint32_t i = 0; i < kOtpPageCount; ++i) {
    out.insert(out.end(), otp[i].begin(), otp[i].end());
    out.push_back(otpLocked[i] ? 1 : 0);
  }
  AppendLe32(out, static_cast<uint32_t>(registers.size()));
  for (const auto& [addr, value] : registers) {
    AppendLe32(out, addr);
    AppendLe32(out, value);
  }
  return out;
}

Result<ChipMemory> ChipMemory::Deserialize(const uint8_t* data, size_t length) {
  // Every failure returns this one error. The file must match kFlashSize and the OTP geometry
  // exactly.
  const Error bad = MakeError(ErrorKind::kBadInput, "not a simulator state file, or one of another chip size");
  size_t pos = 0;
  // take returns the next n bytes, or nullptr when fewer remain. Because pos never passes length,
  // length - pos cannot wrap.
  auto take = [&](size_t n) -> const uint8_t* {
    if (length - pos < n) return nullptr;
    const uint8_t* p = data + pos;
    pos += n;
    return p;
  };
  const uint8_t* magic = take(sizeof kStateMagic);
  if (magic == nullptr || std::memcmp(magic, kStateMagic, sizeof kStateMagic) != 0) return bad;
  const uint8_t* p = take(4);
  if (p == nullptr || ReadLe32(p) != kFlashSize) return bad;
  ChipMemory memory;
  if ((p = take(kFlashSize)) == nullptr) return bad;
  std::memcpy(memory.flash.data(), p, kFlashSize);
  const uint8_t* count = take(4);
  const uint8_t* size = take(4);
  if (count == nullptr || size == nullptr || ReadLe32(count) != kOtpPageCount || ReadLe32(size) != kOtpPageSize) return bad;
  for (uint32_t i = 0; i < kOtpPageCount; ++i) {
    // A lock byte other than 0 or 1 is rejected.
    if ((p = take(kOtpPageSize + 1)) == nullptr || p[kOtpPageSize] > 1) return bad;
    std::memcpy(memory.otp[i].data(), p, kOtpPageSize);
    memory.otpLocked[i] = p[kOtpPageSize] == 1;
  }
  if ((p = take(4)) == nullptr) return bad;
  const uint32_t registerCount = ReadLe32(p);
  // Checking the count against the remaining bytes first guarantees that take(8) below never
  // returns nullptr. Example: 20 bytes left allow at most 2 registers. A repeated address keeps
  // the last value.
  if ((length - pos) / 8 < registerCount) return bad;
  for (uint32_t i = 0; i < registerCount; ++i) {
    p = take(8);
    memory.registers[ReadLe32(p)] = ReadLe32(p + 4);
  }
  // Trailing bytes after the last register are rejected.
  if (pos != length) return bad;
  return memory;
}

}  // namespace corvel::sim
