// The chip's identity, factory OTP page and MAC address, shown as log lines.
// Each returns true when every command it sent was answered with success;
// a failed step is skipped and the rest still run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "link/chip_layout.h"
#include "link/link.h"

namespace corvel::program {

using link::ImageRecord;

// The identity ReadChipInfo logged, for callers that keep it (corvel-dl --json).
struct ChipIdentity {
  std::optional<uint32_t> serial;
  std::optional<uint32_t> chipId;
  std::optional<std::string> bootVersion;  // "V1.2", as logged
};

bool ReadChipInfo(link::Link& link, ChipIdentity* identity = nullptr);
// The chip's serial number alone, by the same OTP read ReadChipInfo starts
// with, logging nothing; none when the read failed.
std::optional<uint32_t> ReadSerialNumber(link::Link& link);
// The serial number, the chip id and the boot version, logging nothing (a
// station's record); each none where its read failed.
ChipIdentity ReadChipIdentity(link::Link& link);
// One image record's fields as the chip keeps them; `name` is raw bytes in the
// chip's code page, as the transfer request's tag carried them.
struct ImageRecordFields {
  uint32_t valid = 0;
  uint16_t crc = 0;
  uint32_t size = 0;
  std::array<uint8_t, link::kImageRecordNameLength> name{};

  bool Valid() const { return valid == link::kValidFlag; }
};
// The record as read, logging nothing; none when the read failed.
std::optional<ImageRecordFields> ReadImageRecord(link::Link& link, ImageRecord record);
bool ShowImageRecord(link::Link& link, ImageRecord record);
// `count` must be a multiple of 4 (four bytes to a line).
bool ReadOtpDump(link::Link& link, uint32_t address, uint16_t count, uint8_t page);
bool ReadFactoryInfo(link::Link& link);
bool ReadMac(link::Link& link);

}  // namespace corvel::program
