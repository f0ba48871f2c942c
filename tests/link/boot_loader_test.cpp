/*
 * Tests BootLoader through a ScriptedChip on the fake host. It covers each command's frame bytes
 * and how replies become typed values or refusals. It also covers the length limits on read
 * answers and a payload too large to send. ChipFixture gives every case a fresh link, chip and
 * loader, so the frames the chip records belong to one call.
 */
#include "link/boot_loader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "link/command_codes.h"
#include "tests/support/fake_host.h"
#include "tests/support/scripted_chip.h"

namespace corvel::link {
namespace {

using testing::Bytes;
using testing::ConnectedLinkFixture;
using testing::MakeResponse;
using testing::ScriptedChip;

// Members start after the ConnectedLinkFixture base and in declaration order, so chip is built on
// host before loader is built on link.
struct ChipFixture : ConnectedLinkFixture {
  ChipFixture() : chip(host), loader(link) {}
  ScriptedChip chip;
  BootLoader loader;
};

// Every command's code and payload as the boot loader reads them: fields
// little-endian, but for the data block's number.
TEST(BootLoader, EachCommandSendsItsPayloadLayout) {
  const Bytes data = {0xA1, 0xA2, 0xA3};
  struct Row {
    std::string name;
    std::function<void(BootLoader&)> call;
    uint8_t code;
    Bytes payload;
  };
  // Multi-byte fields go low byte first: 0x01020304 becomes 04 03 02 01, and 1000000 (0x000F4240)
  // becomes 40 42 0F 00. In the OTP rows the 16-bit third argument comes before the 32-bit second
  // one: ReadOtp(2, 0x48, 0x0104) sends 02, 04 01, 48 00 00 00.
  const Row rows[] = {
      {"version", [](BootLoader& b) { b.ReadBootVersion(); }, cmd::kBootVersion, {0x00}},
      {"chip id", [](BootLoader& b) { b.ReadChipId(); }, cmd::kChipId, {0x00}},
      {"erase app", [](BootLoader& b) { b.Erase(ImageType::kApplication); }, cmd::kErase, {0x04}},
      {"access record", [&](BootLoader& b) { b.WriteAccessRecord(data.data(), data.size()); }, cmd::kWriteAccess,
       {0x03, 0xA1, 0xA2, 0xA3}},
      {"transfer", [](BootLoader& b) { b.RequestTransfer(ImageType::kStack, 0x01020304, 0xBEEF, {'V', '1', '0', '0'}); },
       cmd::kRequestTransfer, {0x02, 0x04, 0x03, 0x02, 0x01, 0xEF, 0xBE, 'V', '1', '0', '0'}},
      {"read otp", [](BootLoader& b) { b.ReadOtp(2, 0x48, 0x0104); }, cmd::kReadOtp,
       {0x02, 0x04, 0x01, 0x48, 0x00, 0x00, 0x00}},
      {"write otp", [&](BootLoader& b) { b.WriteOtp(3, 0x10, data.data(), data.size()); }, cmd::kWriteOtp,
       {0x03, 0x03, 0x00, 0x10, 0x00, 0x00, 0x00, 0xA1, 0xA2, 0xA3}},
      {"lock otp", [](BootLoader& b) { b.LockOtp(1); }, cmd::kLockOtp, {0x01}},
      {"erase otp", [](BootLoader& b) { b.EraseOtp(2); }, cmd::kEraseOtp, {0x02}},
      {"read register", [](BootLoader& b) { b.ReadRegister(0x40001000); }, cmd::kReadRegister,
       {0x00, 0x10, 0x00, 0x40}},
      {"write register", [](BootLoader& b) { b.WriteRegister(0x40001000, 0x11223344); }, cmd::kWriteRegister,
       {0x00, 0x10, 0x00, 0x40, 0x44, 0x33, 0x22, 0x11}},
      {"page erase", [](BootLoader& b) { b.PageErase(0x60000, 0x200); }, cmd::kPageErase,
       {0x00, 0x00, 0x06, 0x00, 0x00, 0x02}},
      // The length field keeps the low 16 bits: a 64 KiB area goes out as 0.
      {"sector erase 64 KiB", [](BootLoader& b) { b.SectorErase(0x7B000, 0x10000); }, cmd::kSectorErase,
       {0x00, 0xB0, 0x07, 0x00, 0x00, 0x00}},
      {"write flash", [&](BootLoader& b) { b.WriteFlash(0x1000, data.data(), data.size()); }, cmd::kWriteFlash,
       {0x00, 0x10, 0x00, 0x00, 0x03, 0x00, 0xA1, 0xA2, 0xA3}},
      {"read flash", [](BootLoader& b) { b.ReadFlash(0x400, 16); }, cmd::kReadFlash,
       {0x00, 0x04, 0x00, 0x00, 0x10, 0x00}},
      {"set rate", [](BootLoader& b) { b.SetRate(1000000); }, cmd::kSetRate, {0x40, 0x42, 0x0F, 0x00}},
      {"handshake", [](BootLoader& b) { b.Handshake(0x5A6B7C8D); }, cmd::kHandshake, {0x8D, 0x7C, 0x6B, 0x5A}},
      {"data block", [&](BootLoader& b) { (void)b.SendDataBlock(0x0102, data.data(), 3); }, cmd::kDataBlock,
       {0x01, 0x02, 0xA1, 0xA2, 0xA3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChipFixture f;
    row.call(f.loader);
    ASSERT_EQ(f.chip.frames.size(), 1u);
    EXPECT_EQ(f.chip.codes[0], row.code);
    // The slice drops four bytes before the payload and three after it, so only the payload is
    // compared; the command code is checked on its own.
    EXPECT_EQ(Bytes(f.chip.frames[0].begin() + 4, f.chip.frames[0].end() - 3), row.payload);
  }
}

TEST(BootLoader, ReadsTypedValuesAndRefusesShortAnswers) {
  ChipFixture f;
  // Bytes 78 56 34 12 read low byte first give 0x12345678.
  f.chip.data[cmd::kChipId] = {0x78, 0x56, 0x34, 0x12};
  f.chip.data[cmd::kBootVersion] = {1, 2};
  const Reply<uint32_t> id = f.loader.ReadChipId();
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id.value, 0x12345678u);
  const Reply<BootVersion> version = f.loader.ReadBootVersion();
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(version.value.major, 1);
  EXPECT_EQ(version.value.minor, 2);

  // Status 0 without the bytes the command must carry: answered, not ok.
  f.chip.data[cmd::kReadRegister] = {0x01, 0x02};
  const Reply<uint32_t> reg = f.loader.ReadRegister(0x40);
  EXPECT_TRUE(reg.answer.answered());
  EXPECT_FALSE(reg.ok());
  EXPECT_EQ(reg.answer.status(), 0);

  // A nonzero status makes the answer not ok, yet the chip's status stays readable for the caller.
  f.chip.status[cmd::kErase] = 9;
  const Answer erase = f.loader.Erase(ImageType::kApplication);
  EXPECT_FALSE(erase.ok());
  EXPECT_EQ(erase.status(), 9);
}

// A read's answer may carry what it asked for; a longer start is noise. A
// piece of a long read is held to the longest answer instead.
TEST(BootLoader, AReadAcceptsNoLongerAnswerThanItAskedForButAPieceDoes) {
  for (const bool piece : {false, true}) {
    SCOPED_TRACE(piece ? "piece" : "read");
    ChipFixture f;
    // The host answers any write 1000 µs later with 32 bytes, twice the 16 asked for.
    f.host.onWrite = [&](const Bytes&) { f.host.Reply(MakeResponse(cmd::kReadFlash, 0, Bytes(32, 0x5A)), 1000); };
    const Answer answer = piece ? f.loader.ReadFlashPiece(0, 16) : f.loader.ReadFlash(0, 16);
    EXPECT_EQ(answer.answered(), piece);
    EXPECT_EQ(answer.ok(), piece);
  }
}

TEST(BootLoader, APayloadLongerThanAFrameIsNotSentAndNotAnswered) {
  ChipFixture f;
  const Bytes record(kMaxPayload, 0x11);  // with its address and length, past the frame's payload
  // With a 4-byte address and a 2-byte length in front, this payload comes to kMaxPayload + 6
  // bytes.
  const Answer answer = f.loader.WriteFlash(0, record.data(), record.size());
  EXPECT_FALSE(answer.answered());
  EXPECT_EQ(answer.status(), kNoResponse);
  EXPECT_TRUE(f.chip.frames.empty());
  // Refused before sending, the call still records kNoAnswer as the link's last failure.
  EXPECT_EQ(f.link.lastFailure(), TransactionFailure::kNoAnswer);
}

}  // namespace
}  // namespace corvel::link
