// The simulated chip's memories: NOR flash, three OTP pages with their locks
// and a register file, plus the records the boot loader keeps in flash.
// Plain data with the rules of the parts; no protocol, no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "base/result.h"
#include "link/chip_layout.h"

namespace corvel::sim {

inline constexpr uint32_t kPageSize = 256;
inline constexpr uint32_t kSectorSize = 4096;
inline constexpr uint32_t kOtpPageCount = 3;
inline constexpr uint32_t kOtpPageSize = 1024;
// The boot loader's layout, as the host reads it.
using link::kFlashSize;
using link::kAccessRecordAddr;
using link::kAccessRecordSize;
using link::kAppRecordAddr;
using link::kImageRecordSize;
using link::kOtaRecordAddr;
using link::kPartitionRecordAddr;
using link::kPartitionRecordSize;
using link::kSerialNumberOffset;
using link::kStackRecordAddr;
using link::kValidFlag;

// Image types of the erase (0x20) and transfer (0x23) commands, as the bytes
// the model decodes.
inline constexpr uint8_t kTypeWholeChip = static_cast<uint8_t>(link::ImageType::kWholeChip);
inline constexpr uint8_t kTypeBoot = static_cast<uint8_t>(link::ImageType::kBoot);
inline constexpr uint8_t kTypeStack = static_cast<uint8_t>(link::ImageType::kStack);
inline constexpr uint8_t kTypeUserData = static_cast<uint8_t>(link::ImageType::kUserData);
inline constexpr uint8_t kTypeApp = static_cast<uint8_t>(link::ImageType::kApplication);

// The partition record a chip leaves the factory with.
struct PartitionRecord : link::PartitionRecord {
  constexpr PartitionRecord() : link::PartitionRecord{kValidFlag, 0x16000, 0x32000, 0x2000,  0x14000, 0x1000, 0x1000,
                                            0x7A000,    0x1000,  0x7B000, 0x5000,  0x48000, 0x32000} {}
  constexpr explicit PartitionRecord(const link::PartitionRecord& record) : link::PartitionRecord(record) {}
};

struct ImageRecord {
  uint32_t valid = 0xFFFFFFFF;
  uint16_t crc = 0xFFFF;
  uint32_t size = 0xFFFFFFFF;
  std::array<uint8_t, 4> name{0xFF, 0xFF, 0xFF, 0xFF};
};

// Where an image type lives and which record describes it (0: none).
struct ImageRegion {
  uint32_t addr = 0;
  uint32_t size = 0;
  uint32_t recordAddr = 0;
};

class ChipMemory {
 public:
  // The state of a chip fresh from the factory: the default partition record,
  // the access record, a small valid application and protocol stack with
  // their records, and the serial number in OTP page 1.
  static ChipMemory Factory(uint32_t serialNumber);
  // The serial number in OTP page 1, as the factory writes it.
  void SetSerialNumber(uint32_t serialNumber);

  // Erased flash and OTP, no records, no registers.
  ChipMemory();

  // Bounds checks: true when [addr, addr + length) lies inside the memory.
  static bool InFlash(uint64_t addr, uint64_t length) { return addr + length <= kFlashSize; }
  static bool InOtp(uint64_t addr, uint64_t length) { return addr + length <= kOtpPageSize; }

  // NOR programming: bits can only be cleared (new = old AND data).
  bool ProgramFlash(uint32_t addr, const uint8_t* data, size_t length);
  // Replaces bytes (the boot loader's own record updates).
  bool ReplaceFlash(uint32_t addr, const uint8_t* data, size_t length);
  // Sets every `unit`-sized block that [addr, addr + length) touches to 0xFF.
  bool EraseFlash(uint32_t addr, uint32_t length, uint32_t unit);
  void EraseAllFlash();

  bool ProgramOtp(uint8_t page, uint32_t addr, const uint8_t* data, size_t length);
  void EraseOtp(uint8_t page);
  uint8_t* Otp(uint8_t page) { return otp[page - 1].data(); }
  bool OtpLocked(uint8_t page) const { return otpLocked[page - 1]; }

  uint32_t ReadWord(uint32_t addr) const;
  void WriteWord(uint32_t addr, uint32_t value);  // replaces

  PartitionRecord ReadPartitionRecord() const;
  void WritePartitionRecord(const link::PartitionRecord& record);
  bool PartitionValid() const { return ReadWord(kPartitionRecordAddr) == kValidFlag; }
  // The region of an image type by the partition record in flash; nullopt
  // for a type without a region.
  std::optional<ImageRegion> RegionFor(uint8_t type) const;

  ImageRecord ReadImageRecord(uint32_t addr) const;
  void WriteImageRecord(uint32_t addr, const ImageRecord& record);

  // The whole state as bytes (the --state file) and back.
  std::vector<uint8_t> Serialize() const;
  static Result<ChipMemory> Deserialize(const uint8_t* data, size_t length);

  std::vector<uint8_t> flash;
  std::array<std::array<uint8_t, kOtpPageSize>, kOtpPageCount> otp{};
  std::array<bool, kOtpPageCount> otpLocked{};
  std::map<uint32_t, uint32_t> registers;
};

}  // namespace corvel::sim
