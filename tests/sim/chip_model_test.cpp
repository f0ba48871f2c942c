// The chip model through its byte API: what a host sends, what it gets back.
#include "sim/chip_model.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/bytes.h"
#include "tests/sim/sim_test_util.h"

namespace corvel::sim {
namespace {

using namespace corvel::sim::testing;

// Each row goes to a fresh fixture, and the answer must echo the command code and carry the
// expected status. Only the leading bytes of its data are compared.
TEST(ChipModel, AnswersTheCommandTable) {
  struct Row {
    const char* name;
    uint8_t code;
    Bytes payload;
    uint8_t status;
    // Only this many leading data bytes are checked; an empty prefix leaves the data unchecked, as
    // in every failing row.
    Bytes dataPrefix;
  };
  // A default-built record supplies the App address and size that the partition and image-size
  // rows expect.
  const PartitionRecord defaults;
  // The rows probe limits: a 1016-byte read passes and 1017 is refused, and a 2-byte read from
  // kFlashSize - 1 crosses the end. OTP reads take a page byte, a 16-bit length and a 32-bit
  // offset, so {1, 4, 0, 0x48, 0, 0, 0} reads 4 bytes at 0x48 of page 1.
  const std::vector<Row> rows = {
      {"boot version", 0x13, {0}, 0, {1, 2}},
      {"chip id", 0x15, {0}, 0, U32Le(0x0C0B1E51)},
      {"serial number", 0x26, {1, 4, 0, 0x48, 0, 0, 0}, 0, {0x78, 0x56, 0x34, 0x12}},
      {"partition record", 0x2D, Cat({U32Le(0), U16Le(52)}), 0, Cat({U32Le(kValidFlag), U32Le(defaults.AppAddr)})},
      {"access record", 0x2D, Cat({U32Le(0x100), U16Le(28)}), 0, Cat({U32Le(kValidFlag), U32Le(0xFFFFFFFF)})},
      {"app record", 0x2D, Cat({U32Le(0x400), U16Le(16)}), 0, U32Le(kValidFlag)},
      {"unwritten register", 0x29, U32Le(0x40000000), 0, U32Le(0)},
      {"largest flash read", 0x2D, Cat({U32Le(0), U16Le(1016)}), 0, {}},
      {"flash read too long", 0x2D, Cat({U32Le(0), U16Le(1017)}), kStatusBadArgument, {}},
      {"flash read past the end", 0x2D, Cat({U32Le(kFlashSize - 1), U16Le(2)}), kStatusBadArgument, {}},
      {"flash read short payload", 0x2D, U32Le(0), kStatusBadArgument, {}},
      {"OTP page 0", 0x26, {0, 4, 0, 0, 0, 0, 0}, kStatusBadArgument, {}},
      {"OTP page 4", 0x26, {4, 4, 0, 0, 0, 0, 0}, kStatusBadArgument, {}},
      {"OTP read past the page", 0x26, Cat({{1}, U16Le(8), U32Le(1020)}), kStatusBadArgument, {}},
      {"flash write length mismatch", 0x2C, Cat({U32Le(0x20000), U16Le(4), {1, 2}}), kStatusBadArgument, {}},
      {"flash write past the end", 0x2C, Cat({U32Le(kFlashSize - 1), U16Le(2), {1, 2}}), kStatusBadArgument, {}},
      {"page erase of length 0", 0x2B, Cat({U32Le(0x20000), U16Le(0)}), kStatusBadArgument, {}},
      {"sector erase past the end", 0x30, Cat({U32Le(kFlashSize), U16Le(4096)}), kStatusBadArgument, {}},
      {"unaligned register", 0x29, U32Le(0x40000001), kStatusBadArgument, {}},
      {"access record count mismatch", 0x22, {5, 1, 2}, kStatusBadArgument, {}},
      {"block without a transfer", 0x24, {0, 1, 0xAB}, kStatusNoTransfer, {}},
      {"erase type 5", 0x20, {5}, kStatusBadArgument, {}},
      {"image larger than the region", 0x23, Cat({{4}, U32Le(defaults.AppSize + 1), U16Le(0), {'A', 'B', 'C', 'D'}}),
       kStatusBadArgument, {}},
      {"rate 0", 0x83, U32Le(0), kStatusBadArgument, {}},
      {"unknown code", 0x40, {0}, kStatusUnknownCommand, {}},
  };
  // A new fixture per row keeps state such as an open transfer or an erase from leaking into the
  // next row.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ModelFixture f;
    const std::optional<Answer> a = f.Send(row.code, row.payload);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->code, row.code);
    EXPECT_EQ(a->status, row.status);
    // This guard keeps the slice below inside the answer's data.
    ASSERT_GE(a->data.size(), row.dataPrefix.size());
    EXPECT_EQ(Bytes(a->data.begin(), a->data.begin() + static_cast<ptrdiff_t>(row.dataPrefix.size())), row.dataPrefix);
  }
}

// Both reads check the full length returned, not only the status.
TEST(ChipModel, ReadsAsManyBytesAsAsked) {
  ModelFixture f;
  EXPECT_EQ(f.ReadFlash(0, 1016).size(), 1016u);
  // Page 1, length 256, offset 0: the whole page asked for must come back.
  const std::optional<Answer> otp = f.Send(0x26, Cat({{1}, U16Le(256), U32Le(0)}));
  ASSERT_TRUE(otp);
  EXPECT_EQ(otp->data.size(), 256u);
}

// Register writes take an address and a value; the read-back must return the value unchanged.
TEST(ChipModel, RegistersReadBackWhatWasWritten) {
  ModelFixture f;
  EXPECT_EQ(f.Status(0x2A, Cat({U32Le(0x40001000), U32Le(0xD3912DD4)})), 0);
  const std::optional<Answer> a = f.Send(0x29, U32Le(0x40001000));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->data, U32Le(0xD3912DD4));
}

// consolePeriodMicros = 1000 gives a banner at tick 0, nothing at 999 and one console line at
// 1000.
TEST(ChipModel, ConsoleUntilTheBurstThenSyncHandshakeAndDisconnect) {
  ModelOptions options;
  options.consolePeriodMicros = 1000;
  ModelFixture f(options);
  Bytes out;
  f.model.Tick(0, out);
  EXPECT_EQ(std::string(out.begin(), out.end()), options.banner);
  out.clear();
  f.model.Tick(999, out);
  EXPECT_TRUE(out.empty());
  f.model.Tick(1000, out);
  EXPECT_EQ(std::string(out.begin(), out.end()), options.consoleLine);

  // f.out may hold bytes from this unanswered send, so it is cleared before the burst.
  EXPECT_FALSE(f.Send(0x13, {0}).has_value()) << "frames are not served in console mode";
  f.out.clear();
  const Bytes burst = Burst();
  f.model.Receive(burst.data(), burst.size(), f.out);
  // The burst is answered with eight 0x55 bytes and leaves the model synced but not yet connected.
  EXPECT_EQ(f.out, Bytes(8, 0x55));
  EXPECT_EQ(f.model.state(), StartState::kSynced);
  // Before the handshake every other command gets kStatusNotConnected.
  EXPECT_EQ(f.Status(0x13, {0}), kStatusNotConnected);
  // The handshake answers 0x20, and from then on the same command succeeds.
  EXPECT_EQ(f.Status(0x11, {0x78, 0x56, 0x34, 0x12}), 0x20);
  EXPECT_EQ(f.Status(0x13, {0}), 0);

  // No console text while connected.
  out.clear();
  // While connected, ticks produce no console text even past the period.
  f.model.Tick(5000, out);
  EXPECT_TRUE(out.empty());

  // A disconnect returns the model to console mode, so the next tick prints the banner again.
  EXPECT_EQ(f.Status(0x12, {0}), 0);
  EXPECT_EQ(f.model.state(), StartState::kConsole);
  f.model.Tick(6000, out);
  EXPECT_EQ(std::string(out.begin(), out.end()), options.banner);
}

// A production station's next board: a disconnect seats a chip with the next
// serial number, unless the model is told the same chip stays.
TEST(ChipModel, NewChipOnDisconnectCountsTheSerialNumberUp) {
  // Runs once with the same chip kept and once with a new chip per disconnect.
  for (const bool newChip : {false, true}) {
    SCOPED_TRACE(newChip);
    ModelOptions options = Connected();
    options.serialNumber = 0x0000CAFE;
    options.newChipOnDisconnect = newChip;
    ModelFixture f(options);
    // Reads all 256 bytes of OTP page 1 and takes the serial number at 0x48; a missing or short
    // answer yields 0 so the check fails.
    const auto serial = [&f] {
      const std::optional<Answer> a = f.Send(0x26, {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00});
      // 0x4C is 0x48 plus the four serial bytes.
      return a && a->data.size() >= 0x4C ? ReadLe32(a->data.data() + 0x48) : 0u;
    };
    EXPECT_EQ(serial(), 0x0000CAFEu);
    EXPECT_EQ(f.Status(0x12, {0}), 0);
    const Bytes burst = Burst();
    f.model.Receive(burst.data(), burst.size(), f.out);
    // Disconnect, burst and handshake seat the next chip before its serial is read.
    EXPECT_EQ(f.Status(0x11, {0xFF, 0xFF, 0xFF, 0xFF}), 0x20);
    // 0xCAFE counts up to 0xCAFF only when a new chip is seated.
    EXPECT_EQ(serial(), newChip ? 0x0000CAFFu : 0x0000CAFEu);
  }
}

// A station's run over a list of boards: each disconnect seats the next one;
// a board seated again comes back as it was taken out, a new one is fresh
// from the factory, and the last one stays.
TEST(ChipModel, BoardsSeatedInTurnKeepTheirOwnMemory) {
  // Four entries with 0xA1 twice: the third seating must bring back what the first visit wrote.
  ModelOptions options = Connected();
  options.boards = {0xA1, 0xB2, 0xA1, 0xC3};
  ModelFixture f(options);
  constexpr uint32_t kMarkAddr = 0x30000;  // erased on a factory board
  constexpr uint32_t kRegister = 0x40000010;
  struct Step {
    uint32_t serial;
    size_t index;
    // The byte at kMarkAddr before this step writes its own mark.
    uint8_t markBefore;  // 0xFF: nothing written yet
    bool fresh;
  };
  // The fifth step reads from the last board again, finding the mark written by the fourth.
  const Step steps[] = {
      {0xA1, 0, 0xFF, true},  {0xB2, 1, 0xFF, true},  {0xA1, 2, 0xA1, false},
      {0xC3, 3, 0xFF, true},  {0xC3, 3, 0xC3, false},  // past the list: the last board stays
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(i);
    // From the second step on, disconnect, burst and handshake seat the next board.
    if (i > 0) {
      ASSERT_EQ(f.Status(0x12, {0}), 0);
      const Bytes burst = Burst();
      f.model.Receive(burst.data(), burst.size(), f.out);
      ASSERT_EQ(f.Status(0x11, U32Le(0)), 0x20);
    }
    EXPECT_EQ(f.model.BoardIndex(), step.index);
    // Page 1 at kSerialNumberOffset holds the seated board's serial number.
    const std::optional<Answer> serial = f.Send(0x26, Cat({{1}, U16Le(4), U32Le(kSerialNumberOffset)}));
    ASSERT_TRUE(serial);
    EXPECT_EQ(serial->data, U32Le(step.serial));
    EXPECT_EQ(f.ReadFlash(kMarkAddr, 1), Bytes({step.markBefore}));
    const std::optional<Answer> reg = f.Send(0x29, U32Le(kRegister));
    ASSERT_TRUE(reg);
    // A fresh board's register reads 0; a board seen before still holds the serial it was given.
    EXPECT_EQ(reg->data, U32Le(step.fresh ? 0 : step.serial));
    // OTP page 2 is locked only on a board whose earlier visit ran the lock below.
    EXPECT_EQ(f.model.memory().OtpLocked(2), !step.fresh);
    if (step.fresh) {
      // A fresh board's flash must equal the factory image for its serial.
      EXPECT_EQ(f.model.memory().flash, ChipMemory::Factory(step.serial).flash);
    }

    // The mark is the serial's low byte, e.g. 0xA1 for board 0xA1, so it tells which board wrote
    // it.
    const auto mark = static_cast<uint8_t>(step.serial);
    ASSERT_EQ(f.Status(0x2C, Cat({U32Le(kMarkAddr), U16Le(1), {mark}})), 0);
    ASSERT_EQ(f.Status(0x2A, Cat({U32Le(kRegister), U32Le(step.serial)})), 0);
    // Locks OTP page 2, which the next visit of this board must still see.
    ASSERT_EQ(f.Status(0x28, {2}), 0);
  }
}

// Each fault with once: fails the first command it meets and not the second;
// without once: it fails both.
TEST(ChipModel, OnceFaultsHitTheFirstOccasionOnly) {
  // Reads at spare return 0xFF unless a fault clears a bit.
  const uint32_t spare = 0x30000;  // erased flash
  const Bytes image = TestImage(600, 11);
  using Action = std::function<bool(ModelFixture&)>;  // true: the fault showed
  // A clean boot-version answer is exactly 10 bytes, so noise, false starts or silence all count
  // as showing.
  const Action version = [](ModelFixture& f) {
    const std::optional<Answer> a = f.Send(0x13, {0});
    return !a || a->status != 0 || f.out.size() != 10;
  };
  const Action program = [&](ModelFixture& f) { return f.Program(kTypeApp, image, "A123") != 0; };
  // A stuck bit at spare + 1 shows as a byte that is no longer 0xFF.
  const Action read = [&](ModelFixture& f) { return f.ReadFlash(spare, 4) != Bytes(4, 0xFF); };
  // The delay is recorded per code and taken here; non-zero means it was applied.
  const Action delayed = [](ModelFixture& f) {
    f.Send(0x13, {0});
    return f.model.TakeAnswerDelayMicros(0x13) != 0;
  };
  const Action vanish = [](ModelFixture& f) {  // vanish:2: at the second frame of each adapter
    const bool first = f.Send(0x13, {0}).has_value();
    const bool second = f.Send(0x13, {0}).has_value();
    f.model.Reappear();  // a new adapter on the same chip
    return first && !second;
  };
  struct Row {
    std::string fault;
    Action action;
    bool again;  // the second time too
  };
  const std::vector<Row> rows = {
      {"status:0x13=9", version, true},
      {"once:status:0x13=9", version, false},
      {"once:silent:0x13", version, false},
      {"once:badcrc:0x13", version, false},
      {"once:noise:5", version, false},
      {"once:false-start:1", version, false},
      {"once:nak-block:2", program, false},
      {"once:silent-block:2", program, false},
      {"stuck-bit:" + std::to_string(spare + 1), read, true},
      {"once:stuck-bit:" + std::to_string(spare + 1), read, false},
      {"once:delay:0x13=100", delayed, false},
      {"once:delay:100", delayed, false},
      {"vanish:2", vanish, true},
      {"once:vanish:2", vanish, false},
  };
  // Each row parses its fault into a fresh model, then runs the action twice.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    ModelFixture f;
    ASSERT_TRUE(ParseFault(row.fault, f.model.faults()).ok());
    EXPECT_TRUE(row.action(f)) << "the first time";
    EXPECT_EQ(row.action(f), row.again) << "the second time";
  }
}

TEST(ChipModel, PasswordAndHandshakeStatus) {
  ModelOptions options;
  options.start = StartState::kSynced;
  options.password = 0x5A6B7C8D;
  options.handshakeStatus = 0x30;
  ModelFixture f(options);
  // A wrong password is refused, and commands stay unconnected.
  EXPECT_EQ(f.Status(0x11, U32Le(0xFFFFFFFF)), kHandshakeRefused);
  EXPECT_EQ(f.Status(0x2D, Cat({U32Le(0), U16Le(4)})), kStatusNotConnected);
  // The right password gets the configured handshake status rather than the default 0x20.
  EXPECT_EQ(f.Status(0x11, U32Le(0x5A6B7C8D)), 0x30);
  EXPECT_EQ(f.Status(0x2D, Cat({U32Le(0), U16Le(4)})), 0);
}

// Without answer81, a 0x81 frame gets no answer at all.
TEST(ChipModel, AnswerTo81OnlyWhenAsked) {
  ModelFixture quiet;
  EXPECT_FALSE(quiet.Send(0x81, {0}).has_value());
  ModelOptions options = Connected();
  options.answer81 = true;
  ModelFixture answering(options);
  const std::optional<Answer> a = answering.Send(0x81, {0});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 0);
}

// With syncAfterBursts = 3, the first two bursts go unanswered and the third is answered.
TEST(ChipModel, LateResetAnswersOnlyTheNthBurst) {
  ModelOptions options;
  options.syncAfterBursts = 3;
  ModelFixture f(options);
  const Bytes burst = Burst();
  for (int i = 1; i <= 3; ++i) {
    f.out.clear();
    f.model.Receive(burst.data(), burst.size(), f.out);
    EXPECT_EQ(f.out.empty(), i < 3) << "burst " << i;
  }
}

// A burst on a connected model is answered with sync bytes and drops the connection.
TEST(ChipModel, BurstWhileConnectedStartsOver) {
  ModelFixture f;
  const Bytes burst = Burst();
  f.model.Receive(burst.data(), burst.size(), f.out);
  EXPECT_EQ(f.out, Bytes(8, 0x55));
  EXPECT_EQ(f.Status(0x13, {0}), kStatusNotConnected);
}

// The same bytes fed whole or in chunks must give identical output, so frame parsing keeps its
// state across Receive calls.
TEST(ChipModel, AnyByteSplitGivesTheSameAnswers) {
  Bytes stream = Burst();
  for (const Bytes& frame : {MakeFrame(0x11, U32Le(0)), MakeFrame(0x13, {0}), MakeFrame(0x26, {1, 4, 0, 0x48, 0, 0, 0})}) {
    // Two stray bytes before each frame test that the parser skips data outside frames.
    stream.insert(stream.end(), {0x00, 0x55});  // noise between frames is dropped
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  ModelFixture whole(ModelOptions{});
  whole.model.Receive(stream.data(), stream.size(), whole.out);
  // Chunk 100 ends on a short final chunk, cut by std::min below.
  for (size_t chunk : {1u, 2u, 3u, 7u, 100u}) {
    ModelFixture split(ModelOptions{});
    for (size_t i = 0; i < stream.size(); i += chunk) {
      split.model.Receive(stream.data() + i, std::min(chunk, stream.size() - i), split.out);
    }
    EXPECT_EQ(split.out, whole.out) << "chunk " << chunk;
  }
  // Drops the eight 0x55 sync bytes so the three answers can be parsed in order.
  Bytes out = whole.out;
  out.erase(out.begin(), out.begin() + 8);
  EXPECT_EQ(TakeFrame(out)->status, 0x20);
  EXPECT_EQ(TakeFrame(out)->data, Bytes({1, 2}));
  EXPECT_EQ(TakeFrame(out)->data, U32Le(0x12345678));
}

// A payload starting with 64 bytes of 0xFF, written inside a frame, must not restart the link.
TEST(ChipModel, BurstPatternInsideAFrameIsData) {
  ModelFixture f;
  Bytes data(84, 0xAA);
  std::fill_n(data.begin(), 64, uint8_t{0xFF});
  EXPECT_EQ(f.Status(0x2C, Cat({U32Le(0x20000), U16Le(static_cast<uint32_t>(data.size())), data})), 0);
  // Still connected: the payload was taken as data.
  EXPECT_EQ(f.model.state(), StartState::kConnected);
  EXPECT_EQ(f.ReadFlash(0x20000, static_cast<uint16_t>(data.size())), data);
}

// Flash acts as NOR here: writes can only clear bits, and erases restore 0xFF.
TEST(ChipModel, FlashBehavesLikeNor) {
  ModelFixture f;
  EXPECT_EQ(f.Status(0x2C, Cat({U32Le(0x20010), U16Le(2), {0xF0, 0x3C}})), 0);
  EXPECT_EQ(f.Status(0x2C, Cat({U32Le(0x20010), U16Le(2), {0x0F, 0xFF}})), 0);
  // 0xF0 & 0x0F gives 0x00 and 0x3C & 0xFF keeps 0x3C.
  EXPECT_EQ(f.ReadFlash(0x20010, 2), Bytes({0x00, 0x3C})) << "a write only clears bits";

  // A page erase clears the whole page it touches and nothing else.
  EXPECT_EQ(f.Status(0x2C, Cat({U32Le(0x20100), U16Le(1), {0x11}})), 0);
  // Erasing 0x80 bytes from 0x20080 blanks 0x20000 to 0x200FF, yet 0x20100 keeps 0x11.
  EXPECT_EQ(f.Status(0x2B, Cat({U32Le(0x20080), U16Le(0x80)})), 0);
  EXPECT_EQ(f.ReadFlash(0x20000, 256), Bytes(256, 0xFF));
  EXPECT_EQ(f.ReadFlash(0x20100, 1), Bytes({0x11}));

  // The access record write replaces its bytes instead of clearing bits.
  EXPECT_EQ(f.Status(0x22, Cat({{4}, U32Le(0)})), 0);
  // After writing 0, writing 0xA5A5A5A5 still reads back as given, which a bit-clearing write
  // could not do.
  EXPECT_EQ(f.Status(0x22, Cat({{4}, U32Le(0xA5A5A5A5)})), 0);
  EXPECT_EQ(f.ReadFlash(0x100, 4), U32Le(0xA5A5A5A5));

  // The partition step's sector erase wipes every record of sector 0.
  EXPECT_EQ(f.Status(0x30, Cat({U32Le(0), U16Le(0x1000)})), 0);
  for (uint32_t addr : {0x000u, 0x100u, 0x200u, 0x300u, 0x400u}) EXPECT_EQ(f.ReadFlash(addr, 16), Bytes(16, 0xFF));
  // With the partition record blank, both the App erase and the transfer request fail with
  // kStatusPartitionInvalid.
  EXPECT_EQ(f.Status(0x20, {4}), kStatusPartitionInvalid);
  EXPECT_EQ(f.Status(0x23, Cat({{4}, U32Le(0), U16Le(0), {'A', 'B', 'C', 'D'}})), kStatusPartitionInvalid);

  // Writing the record back brings the regions back.
  Bytes record;
  const PartitionRecord defaults;
  // Thirteen little-endian words, the valid flag and six address/size pairs, make the 52-byte
  // record read at address 0.
  for (uint32_t w : {kValidFlag, defaults.AppAddr, defaults.AppSize, defaults.StackAddr, defaults.StackSize,
                     defaults.SblAddr, defaults.SblSize, defaults.UserData2Addr, defaults.UserData2Size,
                     defaults.UserData1Addr, defaults.UserData1Size, defaults.FreeAddr, defaults.FreeSize}) {
    record = Cat({record, U32Le(w)});
  }
  EXPECT_EQ(f.Status(0x2C, Cat({U32Le(0), U16Le(52), record})), 0);
  EXPECT_EQ(f.Status(0x20, {4}), 0);

  // Erase type 0 blanks the whole chip, record included.
  EXPECT_EQ(f.Status(0x20, {0}), 0);
  EXPECT_EQ(f.ReadFlash(0, 64), Bytes(64, 0xFF)) << "whole-chip erase";
}

// A good transfer writes the image into its region and fills the record: valid flag, CRC-16 of the
// data, size and name.
TEST(ChipModel, ImageTransferUpdatesTheRecordOnAGoodCrc) {
  ModelFixture f;
  const PartitionRecord regions;
  const Bytes image = TestImage(300, 7);  // block 1 of 256, block 2 of 44
  EXPECT_EQ(f.Program(kTypeApp, image, "A123"), 0);
  EXPECT_EQ(f.ReadFlash(regions.AppAddr, 300), image);
  const ImageRecord record = f.model.memory().ReadImageRecord(kAppRecordAddr);
  EXPECT_EQ(record.valid, kValidFlag);
  EXPECT_EQ(record.crc, link::Crc16(image.data(), 300));
  EXPECT_EQ(record.size, 300u);
  EXPECT_EQ(std::string(record.name.begin(), record.name.end()), "A123");

  // The stack goes to its own region and record; boot and user data have none.
  const Bytes stack = TestImage(1000, 8);
  EXPECT_EQ(f.Program(kTypeStack, stack, "S001"), 0);
  EXPECT_EQ(f.ReadFlash(regions.StackAddr, 1000), stack);
  EXPECT_EQ(f.model.memory().ReadImageRecord(kStackRecordAddr).size, 1000u);
  // The first 1024 bytes hold the records; boot and user-data transfers must leave them unchanged.
  const Bytes before = f.ReadFlash(0, 1024);
  EXPECT_EQ(f.Program(kTypeBoot, TestImage(256, 9), "BOOT"), 0);
  EXPECT_EQ(f.ReadFlash(regions.SblAddr, 256), TestImage(256, 9));
  EXPECT_EQ(f.Program(kTypeUserData, TestImage(20, 10), "USER"), 0);
  EXPECT_EQ(f.ReadFlash(regions.UserData1Addr, 20), TestImage(20, 10));
  EXPECT_EQ(f.ReadFlash(0, 1024), before) << "no record for boot or user data";
}

TEST(ChipModel, ImageTransferFailures) {
  const Bytes image = TestImage(600, 3);
  {
    SCOPED_TRACE("bad CRC: the last block is refused, the record stays");
    ModelFixture f;
    const ImageRecord old = f.model.memory().ReadImageRecord(kAppRecordAddr);
    // A wrong CRC given to Program fails at the last block, and the record keeps its old CRC and
    // name.
    EXPECT_EQ(f.Program(kTypeApp, image, "A123", 0x1234), kStatusImageCrc);
    const ImageRecord now = f.model.memory().ReadImageRecord(kAppRecordAddr);
    EXPECT_EQ(now.crc, old.crc);
    EXPECT_EQ(now.name, old.name);
  }
  {
    SCOPED_TRACE("no erase first: the old image shows through");
    ModelFixture f;
    // Dropping the first frame skips the erase, so the blocks are written over old bits and the
    // CRC check fails.
    std::vector<Bytes> frames = TransferFrames(kTypeApp, image, "A123");
    frames.erase(frames.begin());
    uint8_t status = 0;
    for (const Bytes& frame : frames) status = f.SendRaw(frame)->status;
    EXPECT_EQ(status, kStatusImageCrc);
  }
  {
    SCOPED_TRACE("blocks out of order");
    ModelFixture f;
    const std::vector<Bytes> frames = TransferFrames(kTypeApp, image, "A123");
    EXPECT_EQ(f.SendRaw(frames[0])->status, 0);
    EXPECT_EQ(f.SendRaw(frames[1])->status, 0);
    // Frames 0 and 1 are the erase and request; frame 3 is block 2 sent before block 1.
    EXPECT_EQ(f.SendRaw(frames[3])->status, kStatusBlockOrder);
  }
}

// An empty image has only the erase and request frames; the request alone completes the record.
TEST(ChipModel, ZeroLengthImageUpdatesItsRecordAtTheRequest) {
  ModelFixture f;
  const std::vector<Bytes> frames = TransferFrames(kTypeApp, {}, "ZERO");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(f.SendRaw(frames[0])->status, 0);
  EXPECT_EQ(f.SendRaw(frames[1])->status, 0);
  const ImageRecord record = f.model.memory().ReadImageRecord(kAppRecordAddr);
  EXPECT_EQ(record.valid, kValidFlag);
  EXPECT_EQ(record.size, 0u);
  EXPECT_EQ(record.crc, 0);
  // No transfer stays open after a zero-length image, so a block is refused.
  EXPECT_EQ(f.Status(0x24, {0, 1, 0}), kStatusNoTransfer);
}

TEST(ChipModel, LockedOtpPageRefusesWritesAndErases) {
  ModelFixture f;
  // OTP writes take a page, a 16-bit length, a 32-bit offset and the data.
  EXPECT_EQ(f.Status(0x27, Cat({{2}, U16Le(2), U32Le(0x10), {0x12, 0x34}})), 0);
  EXPECT_EQ(f.Status(0x28, {2}), 0);
  // After page 2 is locked, writes and erases are refused but its data still reads back.
  EXPECT_EQ(f.Status(0x27, Cat({{2}, U16Le(1), U32Le(0x20), {0}})), kStatusOtpLocked);
  EXPECT_EQ(f.Status(0x2F, {2}), kStatusOtpLocked);
  const std::optional<Answer> a = f.Send(0x26, Cat({{2}, U16Le(2), U32Le(0x10)}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->data, Bytes({0x12, 0x34}));
  EXPECT_TRUE(f.model.memory().OtpLocked(2));
  // Other pages are untouched by the lock.
  EXPECT_EQ(f.Status(0x27, Cat({{3}, U16Le(1), U32Le(0), {0}})), 0);
  EXPECT_EQ(f.Status(0x2F, {3}), 0);
  // Writing 0 at page 3 offset 0 and then erasing the page restores 0xFF.
  EXPECT_EQ(f.model.memory().Otp(3)[0], 0xFF);
}

// A rate request of 500000 becomes 1000000 after a handshake at 230400, and stays 500000 at
// 115200.
TEST(ChipModel, RateSwitchDoublesAfterAHandshakeAt230400) {
  for (uint32_t handshakeRate : {115200u, 230400u}) {
    ModelOptions options;
    options.start = StartState::kSynced;
    ModelFixture f(options);
    f.model.SetOwnRate(handshakeRate);
    ASSERT_EQ(f.Status(0x11, U32Le(0)), 0x20);
    EXPECT_EQ(f.Status(0x83, U32Le(500000)), 0);
    EXPECT_EQ(f.model.TakeRateSwitch(), handshakeRate == 230400 ? 1000000u : 500000u);
    // The switch is taken only once; a second take finds nothing.
    EXPECT_FALSE(f.model.TakeRateSwitch().has_value());
  }
}

TEST(ChipModel, InjectedFaults) {
  const Bytes image = TestImage(600, 5);
  {
    SCOPED_TRACE("status for a code: the erase fails and erases nothing");
    ModelFixture f;
    ASSERT_TRUE(ParseFault("status:0x20=9", f.model.faults()).ok());
    const Bytes before = f.ReadFlash(PartitionRecord{}.AppAddr, 64);
    // The injected status fails the erase and leaves the App region unchanged.
    EXPECT_EQ(f.Status(0x20, {4}), kStatusEraseFailed);
    EXPECT_EQ(f.ReadFlash(PartitionRecord{}.AppAddr, 64), before);
  }
  {
    SCOPED_TRACE("silence for a code");
    ModelFixture f;
    // The fault sets are indexed by command code.
    f.model.faults().silentFor.set(0x13);
    EXPECT_FALSE(f.Send(0x13, {0}).has_value());
    EXPECT_TRUE(f.out.empty());
  }
  {
    SCOPED_TRACE("bad CRC for a code");
    ModelFixture f;
    f.model.faults().badCrcFor.set(0x15);
    EXPECT_FALSE(f.Send(0x15, {0}).has_value());
    // A 12-byte frame still goes out with the code at byte 1, but Send rejects it for its CRC.
    ASSERT_EQ(f.out.size(), 12u);
    EXPECT_EQ(f.out[1], 0x15);
  }
  {
    SCOPED_TRACE("NAK for block 2: refused and not written");
    ModelFixture f;
    f.model.faults().nakBlock = 2;
    // Block 2 is refused, and its 256 bytes after AppAddr stay erased.
    EXPECT_EQ(f.Program(kTypeApp, image, "A123"), 1);
    EXPECT_EQ(f.ReadFlash(PartitionRecord{}.AppAddr + 256, 16), Bytes(16, 0xFF));
  }
  {
    SCOPED_TRACE("silence for block 2");
    ModelFixture f;
    f.model.faults().silentBlock = 2;
    const std::vector<Bytes> frames = TransferFrames(kTypeApp, image, "A123");
    // Erase, request and block 1 are answered; block 2 gets no answer.
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(f.SendRaw(frames[i]).has_value());
    EXPECT_FALSE(f.SendRaw(frames[3]).has_value());
  }
  {
    SCOPED_TRACE("noise before each answer");
    ModelFixture f;
    f.model.faults().noiseBytes = 300;
    const std::optional<Answer> a = f.Send(0x13, {0});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->data, Bytes({1, 2}));
    ASSERT_EQ(f.out.size(), 300u + 10u);
    // No noise byte equals the frame start, so the answer after it parses cleanly.
    EXPECT_EQ(std::count(f.out.begin(), f.out.begin() + 300, link::kFrameStart), 0);
  }
  {
    SCOPED_TRACE("the adapter vanishes at the 2nd frame");
    ModelFixture f;
    f.model.faults().vanishAfterFrames = 2;
    EXPECT_TRUE(f.Send(0x13, {0}).has_value());
    // The second frame goes unanswered and the model stays vanished for the third.
    EXPECT_FALSE(f.Send(0x13, {0}).has_value());
    EXPECT_TRUE(f.model.Vanished());
    EXPECT_FALSE(f.Send(0x13, {0}).has_value());
  }
  {
    SCOPED_TRACE("a stuck bit: the transfer's own check passes, only a read shows it");
    ModelFixture f;
    const uint32_t app = PartitionRecord{}.AppAddr;
    ASSERT_TRUE(ParseFault("stuck-bit:" + std::to_string(app + 300) + "=3", f.model.faults()).ok());
    ASSERT_TRUE(ParseFault("stuck-bit:" + std::to_string(app + 301), f.model.faults()).ok());
    // Programming all 0xFF shows each stuck bit as the only cleared bit in its byte.
    const Bytes ones(600, 0xFF);
    EXPECT_EQ(f.Program(kTypeApp, ones, "A123"), 0);
    // The record's CRC matches the data sent, so only a read-back exposes the bits.
    EXPECT_EQ(f.model.memory().ReadImageRecord(kAppRecordAddr).crc, link::Crc16(ones.data(), 600));
    // Bit 3 stuck gives 0xF7 at app + 300; the default stuck bit gives 0xFE at app + 301.
    EXPECT_EQ(f.ReadFlash(app + 299, 4), Bytes({0xFF, 0xF7, 0xFE, 0xFF}));
    EXPECT_EQ(f.ReadFlash(app + 301, 1), Bytes({0xFE})) << "at the start of a read too";
    // A read ending before app + 300 reads clean.
    EXPECT_EQ(f.ReadFlash(app, 300), Bytes(300, 0xFF)) << "a read that ends before it";
  }
}

// The wiring other tests use: the link core over the fake host, answered by the model.
TEST(ChipModel, ServesTheLinkCoreThroughTheFakeHost) {
  // With and without false starts, the link must still read the serial.
  for (size_t falseStarts : {size_t{0}, size_t{3}}) {
    SCOPED_TRACE(falseStarts);
    corvel::testing::ConnectedLinkFixture fx;
    ChipModel model(Connected());
    // Stray starts on the line before each answer: the link still takes it.
    model.faults().noiseBytes = 5;
    model.faults().falseStarts = falseStarts;
    Bytes out;
    // Each host write goes through the model, and the model's whole output is replied.
    fx.host.onWrite = [&](const Bytes& b) {
      // Cleared each time so a reply carries only this write's answer.
      out.clear();
      model.Receive(b.data(), b.size(), out);
      fx.host.Reply(out, 1000);
    };
    // Reads 4 bytes at 0x48 of OTP page 1, whose serial 0x12345678 is stored little-endian.
    const uint8_t payload[] = {1, 4, 0, 0x48, 0, 0, 0};
    const auto answer = fx.link.Transact(0x26, payload, sizeof payload, 4);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 0);
    // Low byte first: 0x78 opens and 0x12 closes the serial.
    EXPECT_EQ(answer->data[0], 0x78);
    EXPECT_EQ(answer->data[3], 0x12);
  }
}

}  // namespace
}  // namespace corvel::sim
