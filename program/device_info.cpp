/*
 * Reads the chip's factory OTP page, chip id, boot version and its three image records through a
 * boot loader built on the given link, and turns each into log lines. ReadChipInfo runs every read
 * in turn and logs the results. ReadSerialNumber, ReadChipIdentity and ReadImageRecord do the same
 * reads without logging anything. ShowImageRecord formats what ReadImageRecord returns, using the
 * label set that StringsFor picks for the record. A failed read leaves its field empty or makes
 * the function return false, and the reads after it still run.
 */
#include "program/device_info.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/bytes.h"
#include "link/boot_loader.h"
#include "text/gbk.h"
#include "text/hex_pairs.h"
#include "text/message.h"

namespace corvel::program {

namespace {

// The factory page from its start, far enough to hold the serial number.
link::Answer ReadFactoryPage(link::BootLoader& loader) {
  return loader.ReadOtp(link::kFactoryOtpPage, 0, link::kFactoryPageRead);
}
// The serial number is four little-endian bytes at kSerialNumberOffset, so the page's answer must
// reach this far before they are read.
constexpr size_t kSerialEnd = link::kSerialNumberOffset + 4;

// The lines that show one image record, field by field.
struct RecordStrings {
  text::Message<uint32_t> valid;
  text::Message<uint32_t> invalid;
  text::Message<unsigned> crc;
  text::Message<double> size;  // in kilobytes
  text::Message<std::string> name;
};

// The tables are function statics, so the returned reference stays valid after the call.
const RecordStrings& StringsFor(ImageRecord record) {
  static constexpr RecordStrings kApp{"App_Vaild:0x{:08X}(有效)", "App_Vaild:0x{:08X}(无效)", "App_Crc  :0x{:04X}",
                                      "App_Size :{:.3f}KByte", "App_Name :{}"};
  static constexpr RecordStrings kStack{"Stack_Vaild:0x{:08X}(有效)", "Stack_Vaild:0x{:08X}(无效)",
                                        "Stack_Crc  :0x{:04X}", "Stack_Size :{:.3f}KByte", "Stack_Name :{}"};
  static constexpr RecordStrings kOta{"Ota_Vaild:0x{:08X}(有效)", "Ota_Vaild:0x{:08X}(无效)", "Ota_Crc  :0x{:04X}",
                                      "Ota_Size :{:.3f}KByte", "Ota_Name :{}"};
  switch (record) {
    case ImageRecord::kApplication: return kApp;
    case ImageRecord::kStack: return kStack;
    case ImageRecord::kOta: return kOta;
  }
  // Reached only by a value outside the three enumerators; such a record is shown with the
  // application's labels.
  return kApp;
}

}  // namespace

// A failed read only clears `ok`. Its field in `read` stays empty and the next read is still sent.
bool ReadChipInfo(link::Link& link, ChipIdentity* identity) {
  link::BootLoader loader(link);
  ChipIdentity read;
  bool ok = true;
  const link::Answer page = ReadFactoryPage(loader);
  link.log().AppendLog(text::Say("芯片信息如下："));
  if (page.OkWith(kSerialEnd)) {
    read.serial = ReadLe32(page.data().data() + link::kSerialNumberOffset);
    link.log().AppendLog(text::Format("芯片序号 :0x{:08X}", *read.serial));
  } else {
    ok = false;
  }

  if (const auto chipId = loader.ReadChipId(); chipId.ok()) {
    read.chipId = chipId.value;
    link.log().AppendLog(text::Format("芯片标识 :0x{:08X}", *read.chipId));
  } else {
    ok = false;
  }

  if (const auto version = loader.ReadBootVersion(); version.ok()) {
    read.bootVersion = text::Format("V{}.{}", version.value.major, version.value.minor);
    link.log().AppendLog(text::Format("Boot版本 :{}", *read.bootVersion));
  } else {
    ok = false;
  }

  // The call comes before `&& ok` so that every record is read and shown even after an earlier
  // failure.
  ok = ShowImageRecord(link, ImageRecord::kApplication) && ok;
  ok = ShowImageRecord(link, ImageRecord::kStack) && ok;
  ok = ShowImageRecord(link, ImageRecord::kOta) && ok;
  // Filled even when `ok` is false, with empty fields for the reads that failed.
  if (identity != nullptr) *identity = std::move(read);
  return ok;
}

std::optional<uint32_t> ReadSerialNumber(link::Link& link) {
  link::BootLoader loader(link);
  const link::Answer page = ReadFactoryPage(loader);
  if (!page.OkWith(kSerialEnd)) return std::nullopt;
  return ReadLe32(page.data().data() + link::kSerialNumberOffset);
}

ChipIdentity ReadChipIdentity(link::Link& link) {
  link::BootLoader loader(link);
  ChipIdentity identity;
  // Sends its own OTP read on the same link before the chip id and version reads below.
  identity.serial = ReadSerialNumber(link);
  if (const auto chipId = loader.ReadChipId(); chipId.ok()) identity.chipId = chipId.value;
  if (const auto version = loader.ReadBootVersion(); version.ok()) {
    identity.bootVersion = text::Format("V{}.{}", version.value.major, version.value.minor);
  }
  return identity;
}

std::optional<ImageRecordFields> ReadImageRecord(link::Link& link, ImageRecord record) {
  link::BootLoader loader(link);
  const link::Answer answer = loader.ReadFlash(link::ImageRecordAddr(record), link::kImageRecordSize);
  if (!answer.ok()) return std::nullopt;
  const uint8_t* data = answer.data().data();
  ImageRecordFields fields;
  fields.valid = ReadLe32(data);
  fields.crc = ReadLe16(data + link::kImageRecordCrcOffset);
  fields.size = ReadLe32(data + link::kImageRecordSizeOffset);
  // Copies exactly kImageRecordNameLength raw bytes, with no terminator; zero bytes are dropped
  // only when the record is shown.
  std::copy_n(data + link::kImageRecordNameOffset, fields.name.size(), fields.name.begin());
  return fields;
}

bool ShowImageRecord(link::Link& link, ImageRecord record) {
  const std::optional<ImageRecordFields> fields = ReadImageRecord(link, record);
  if (!fields) return false;
  const uint32_t valid = fields->valid;
  const unsigned crc = fields->crc;
  const uint32_t size = fields->size;
  // Four 8-bit characters in the chip's code page; a zero byte adds nothing.
  std::string raw;
  for (const uint8_t byte : fields->name) {
    if (byte != 0) raw.push_back(static_cast<char>(byte));
  }
  // The chip's name bytes are converted from GBK to UTF-8 before they go into the log.
  const std::string name = text::GbkToUtf8(raw);

  const RecordStrings& strings = StringsFor(record);
  // The label is chosen by comparing the flag with kValidFlag, and the raw flag value is printed
  // in both cases.
  link.log().AppendLog(text::Format(valid == link::kValidFlag ? strings.valid : strings.invalid, valid));
  link.log().AppendLog(text::Format(strings.crc, crc));
  // Bytes times 0.001 gives decimal kilobytes, so 20480 bytes is shown as 20.480KByte.
  link.log().AppendLog(text::Format(strings.size, size * 0.001));
  link.log().AppendLog(text::Format(strings.name, name));
  return true;
}

bool ReadOtpDump(link::Link& link, uint32_t address, uint16_t count, uint8_t page) {
  link::BootLoader loader(link);
  const link::Answer answer = loader.ReadOtp(page, address, count);
  if (!answer.ok()) {
    link.log().AppendLog(text::Say("读取OTP失败!"));
    return false;
  }
  link.log().AppendLog(text::Say("出厂信息如下："));
  std::string line;
  const uint8_t* data = answer.data().data();
  // `i` counts from 1 so that `i % 4 == 0` closes a line after each fourth byte; a count of 8 logs
  // two lines. Bytes past the last multiple of four stay in `line` and are not logged.
  for (uint32_t i = 1; i <= count; ++i) {
    text::AppendHexBytes(line, data + i - 1, 1);
    if (i % 4 == 0) {
      link.log().AppendLog(line);
      line.clear();
    }
  }
  return true;
}

// Dumps the same range that ReadFactoryPage reads: page kFactoryOtpPage from offset 0.
bool ReadFactoryInfo(link::Link& link) { return ReadOtpDump(link, 0, link::kFactoryPageRead, link::kFactoryOtpPage); }

bool ReadMac(link::Link& link) {
  // The address's low four bytes are the serial number's.
  link::BootLoader loader(link);
  const link::Answer answer = loader.ReadOtp(link::kFactoryOtpPage, link::kSerialNumberOffset, 4);
  if (!answer.ok()) return false;
  const uint8_t* d = answer.data().data();
  // The serial's bytes are printed from d[3] down to d[0], so the little-endian value appears most
  // significant byte first after the prefix.
  link.log().AppendLog(
      text::Format("蓝牙MAC：0x{:04X}{:02X}{:02X}{:02X}{:02X}", link::kMacPrefix, d[3], d[2], d[1], d[0]));
  return true;
}

}  // namespace corvel::program
