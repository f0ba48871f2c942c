// What the boot loader keeps where: the records at the start of flash, the
// image records, the factory OTP page and the image types its commands take.
// Every other file reads these facts from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvel::link {

// The word that marks a record or an image as valid.
inline constexpr uint32_t kValidFlag = 0xD3912DD4;

// The image types of the erase and transfer-request commands.
enum class ImageType : uint8_t { kWholeChip = 0, kBoot = 1, kStack = 2, kUserData = 3, kApplication = 4 };

// The flash's size; its addresses start at 0.
inline constexpr uint32_t kFlashSize = 512 * 1024;

// The two configuration records at the start of flash.
inline constexpr uint32_t kPartitionRecordAddr = 0x000;
inline constexpr uint16_t kPartitionRecordSize = 52;
inline constexpr uint32_t kAccessRecordAddr = 0x100;
inline constexpr uint16_t kAccessRecordSize = 28;
// What the user-area erase reads to find the area: the partition record's page.
inline constexpr uint16_t kPartitionPageRead = 256;

// The image records the boot loader writes after a transfer, one per image:
// validity word, CRC, size, then a four-character name in the chip's code page.
enum class ImageRecord : uint8_t { kApplication, kStack, kOta };
inline constexpr uint32_t kAppRecordAddr = 0x400;
inline constexpr uint32_t kStackRecordAddr = 0x300;
inline constexpr uint32_t kOtaRecordAddr = 0x200;
inline constexpr uint16_t kImageRecordSize = 16;
inline constexpr size_t kImageRecordCrcOffset = 4;
inline constexpr size_t kImageRecordSizeOffset = 8;
inline constexpr size_t kImageRecordNameOffset = 12;
inline constexpr size_t kImageRecordNameLength = 4;

constexpr uint32_t ImageRecordAddr(ImageRecord record) {
  switch (record) {
    case ImageRecord::kApplication: return kAppRecordAddr;
    case ImageRecord::kStack: return kStackRecordAddr;
    case ImageRecord::kOta: return kOtaRecordAddr;
  }
  return kAppRecordAddr;
}

// The record the boot loader writes once an image of `type` has arrived whole:
// the application's and the protocol stack's; boot and user data have none.
constexpr std::optional<ImageRecord> ImageRecordOf(ImageType type) {
  switch (type) {
    case ImageType::kApplication: return ImageRecord::kApplication;
    case ImageType::kStack: return ImageRecord::kStack;
    case ImageType::kWholeChip:
    case ImageType::kBoot:
    case ImageType::kUserData: break;
  }
  return std::nullopt;
}

// The factory's OTP page: the serial number at 0x48, the low four bytes of
// the Bluetooth address, whose two high bytes are the fixed prefix.
inline constexpr uint8_t kFactoryOtpPage = 1;
inline constexpr uint16_t kFactoryPageRead = 256;
inline constexpr uint32_t kSerialNumberOffset = 0x48;
inline constexpr uint16_t kMacPrefix = 0x2B80;

// Where an image type lives in flash.
struct FlashRegion {
  uint32_t address = 0;
  uint32_t size = 0;
};

// The partition record: thirteen little-endian words, named as its file
// names them.
struct PartitionRecord {
  uint32_t PartInfoValid = 0;
  uint32_t AppAddr = 0;
  uint32_t AppSize = 0;
  uint32_t StackAddr = 0;
  uint32_t StackSize = 0;
  uint32_t SblAddr = 0;
  uint32_t SblSize = 0;
  uint32_t UserData2Addr = 0;
  uint32_t UserData2Size = 0;
  uint32_t UserData1Addr = 0;
  uint32_t UserData1Size = 0;
  uint32_t FreeAddr = 0;
  uint32_t FreeSize = 0;

  // From the record's kPartitionRecordSize bytes.
  static PartitionRecord Parse(const uint8_t* bytes);
  void Serialize(uint8_t* out) const;
  std::array<uint8_t, kPartitionRecordSize> Bytes() const;

  bool Valid() const { return PartInfoValid == kValidFlag; }
  // An image type's region: app, stack, boot (Sbl) and user data (UserData1,
  // the area the user-area erase clears too); nothing for the whole chip.
  std::optional<FlashRegion> RegionOf(ImageType type) const;
};

// The records' words in order, as their files name them.
inline constexpr std::array<std::string_view, 13> kPartitionFields = {
    "PartInfoValid", "AppAddr",       "AppSize",       "StackAddr",     "StackSize", "SblAddr",  "SblSize",
    "UserData2Addr", "UserData2Size", "UserData1Addr", "UserData1Size", "FreeAddr",  "FreeSize",
};
inline constexpr std::array<std::string_view, 7> kAccessFields = {
    "AccessInfoValid", "JtagDisValid", "UserPassword", "RunOtaValid", "reserved1", "reserved2", "reserved3",
};
static_assert(kPartitionFields.size() * 4 == kPartitionRecordSize);

// A partition record word's byte offset, by its name.
consteval size_t PartitionFieldOffset(std::string_view name) {
  for (size_t i = 0; i < kPartitionFields.size(); ++i) {
    if (kPartitionFields[i] == name) return i * 4;
  }
  throw "no such partition record field";
}
static_assert(kAccessFields.size() * 4 == kAccessRecordSize);

}  // namespace corvel::link
