/*
 * Simulates the chip's side of the serial link. In Receive, a burst arriving while no frame is
 * being assembled wakes the chip and answers with sync bytes; other bytes go to the frame
 * assembler, which calls back OnFrame. OnFrame applies injected faults and the connection gate,
 * Execute dispatches to handlers that fill answer_ with a status byte and data, and Answer frames
 * that into the caller's buffer through out_, which is set only during the callback. Tick prints a
 * banner and console lines while in console state. Each seated board is a visit: BeginVisit arms a
 * seeded fault, and EndVisit reports the board's true contents through onTruth.
 */
#include "sim/chip_model.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "base/bytes.h"
#include "base/sha256.h"
#include "link/command_codes.h"
#include "link/crc16.h"
#include "link/link.h"

namespace corvel::sim {

namespace {

// Answer data is capped one byte below the payload limit because answer_[0] holds the status.
// ReadFlash and ReadOtp refuse larger counts.
constexpr size_t kMaxAnswerData = link::kMaxPayload - 1;  // after the status byte
constexpr uint32_t kMinRate = 1200;
constexpr uint32_t kMaxRate = 4000000;
constexpr uint32_t kDoublingRate = 230400;

// OTP pages are numbered from 1, and ChipMemory indexes them with page - 1, so page 0 must never
// reach it.
bool ValidPage(uint8_t page) { return page >= 1 && page <= kOtpPageCount; }

}  // namespace

ChipModel::ChipModel(ModelOptions options)
    : options_(std::move(options)),
      memory_(ChipMemory::Factory(options_.boards.empty() ? options_.serialNumber : options_.boards.front())),
      state_(options_.start) {
  // With a board list, the first board's serial replaces serialNumber, so BeginVisit, the
  // stuck-bit map and disconnect handling all key on the seated board.
  if (!options_.boards.empty()) options_.serialNumber = options_.boards.front();
  answer_.reserve(link::kMaxPayload);
  frame_.resize(link::kMaxFrame);
  BeginVisit();
}

void ChipModel::Receive(const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
  // Every byte offered is counted, including those dropped after the chip vanished.
  bytesReceived_ += length;
  // The loop stops as soon as vanished_ is set, even when a frame in the middle of this buffer
  // sets it, so the rest of the buffer is lost.
  for (size_t i = 0; i < length && !vanished_; ++i) {
    const uint8_t b = data[i];
    // Bytes inside a frame are data, not a burst (images hold long 0xFF runs).
    if (assembler_.Idle() && burst_.Feed(b)) {
      WakeUp(out);
      continue;
    }
    // In console state only a burst is heard; other bytes are dropped.
    if (state_ != StartState::kConsole) {
      // out_ lets OnFrame, which runs inside Push, append its answer to this call's buffer. It is
      // null at all other times.
      out_ = &out;
      assembler_.Push(b, {}, *this);
      out_ = nullptr;
    }
  }
}

void ChipModel::WakeUp(std::vector<uint8_t>& out) {
  if (vanished_) return;
  // A burst discards any half-built frame and aborts an open transfer, whatever the state.
  assembler_.Reset();
  burst_.Reset();
  transfer_.active = false;
  // In console state it takes syncAfterBursts bursts. With 3, the first two only reset and the
  // third syncs; with 0 or 1, the first burst syncs. A burst in synced or connected state resyncs
  // at once and drops any connection, so a new handshake must follow.
  if (state_ == StartState::kConsole && ++burstsInConsole_ < options_.syncAfterBursts) return;
  burstsInConsole_ = 0;
  state_ = StartState::kSynced;
  out.insert(out.end(), kSyncAnswerCount, link::kSyncByte);
}

void ChipModel::Tick(uint64_t nowMicros, std::vector<uint8_t>& out) {
  if (state_ != StartState::kConsole || vanished_) return;
  const uint64_t period = options_.consolePeriodMicros;
  // The first tick in console state, and the first after a disconnect sets bannerDue_, only emits
  // the banner (if due) and starts the line clock.
  if (bannerDue_ || !clockStarted_) {
    clockStarted_ = true;
    if (bannerDue_) out.insert(out.end(), options_.banner.begin(), options_.banner.end());
    bannerDue_ = false;
    nextLineMicros_ = nowMicros + period;
    return;
  }
  if (period != 0 && nowMicros >= nextLineMicros_) {
    out.insert(out.end(), options_.consoleLine.begin(), options_.consoleLine.end());
    // Example, period 500000: a banner at t=0 makes a line due at 500000. A tick at 600000 emits
    // the line and schedules the next for 1100000, counted from the tick, not from the schedule.
    nextLineMicros_ = nowMicros + period;
  }
}

uint64_t ChipModel::NextTickMicros() const {
  if (state_ != StartState::kConsole || vanished_) return std::numeric_limits<uint64_t>::max();
  // 0 asks for an immediate tick for the banner. max means nothing is pending, which is also the
  // case with period 0, since that disables lines.
  if (bannerDue_ || !clockStarted_) return 0;
  if (options_.consolePeriodMicros == 0) return std::numeric_limits<uint64_t>::max();
  return nextLineMicros_;
}

std::optional<uint32_t> ChipModel::TakeRateSwitch() {
  // A rate requested by RateSwitch is handed out once, then cleared.
  std::optional<uint32_t> rate = rateSwitch_;
  rateSwitch_.reset();
  return rate;
}

void ChipModel::Reappear() {
  vanished_ = false;
  // framesSinceAppear_ restarts, so a vanish fault that is still armed counts its frames from
  // here.
  framesSinceAppear_ = 0;
  // What was on its way when the adapter went is lost with it.
  assembler_.Reset();
  burst_.Reset();
}

uint64_t ChipModel::TakeAnswerDelayMicros(uint8_t code) {
  Faults& faults = options_.faults;
  // A per-code delay takes precedence over the global one. Each once setting clears itself after
  // its first use; the global one clears only if it was nonzero.
  if (faults.delayFor[code] != 0) {
    const uint64_t delay = faults.delayFor[code];
    if (faults.delayOnce[code]) {
      faults.delayFor[code] = 0;
      faults.delayOnce.reset(code);
    }
    return delay;
  }
  const uint64_t delay = faults.answerDelayMicros;
  if (faults.answerDelayOnce && delay != 0) {
    faults.answerDelayMicros = 0;
    faults.answerDelayOnce = false;
  }
  return delay;
}

std::optional<uint8_t> ChipModel::TakeAnsweredCode() {
  std::optional<uint8_t> code = answeredCode_;
  answeredCode_.reset();
  return code;
}

void ChipModel::OnFrame(const uint8_t* frame, size_t total, bool crcOk) {
  if (!crcOk) return;  // a damaged command is not answered
  std::vector<uint8_t>& out = *out_;
  const uint16_t length = link::DeclaredLength(frame);
  // Every intact frame is counted, even one a fault then swallows. TruthLine reports commands as
  // framesReceived_ minus the visit's start.
  ++framesReceived_;
  ++framesSinceAppear_;
  if (onFrame) onFrame(true, frame, total);
  Faults& faults = options_.faults;
  // Example, vanishAfterFrames 5: four frames are answered, then the fifth is swallowed and the
  // chip stays silent until Reappear.
  if (faults.vanishAfterFrames != 0 && framesSinceAppear_ >= faults.vanishAfterFrames) {
    vanished_ = true;
    if (faults.vanishOnce) {
      faults.vanishAfterFrames = 0;
      faults.vanishOnce = false;
    }
    return;
  }
  const uint8_t code = frame[1];
  // Silent and forced-status faults are checked before the connection gate, so they hit a command
  // even when not connected.
  if (faults.silentFor[code]) {
    if (faults.silentOnce[code]) {
      faults.silentFor.reset(code);
      faults.silentOnce.reset(code);
    }
    return;
  }
  if (faults.statusFor[code] != Faults::kNone) {
    Status(static_cast<uint8_t>(faults.statusFor[code]));
    if (faults.statusOnce[code]) {
      faults.statusFor[code] = Faults::kNone;
      faults.statusOnce.reset(code);
    }
    return Answer(code, out);
  }
  // Only handshake and disconnect pass without a connection; any other command gets
  // kStatusNotConnected.
  const bool sessionCommand = code == link::cmd::kHandshake || code == link::cmd::kDisconnect;
  if (state_ != StartState::kConnected && !sessionCommand) {
    Status(kStatusNotConnected);
    return Answer(code, out);
  }
  // Execute returns false when no answer is to be sent: a silent block, or kAfterHandshake with
  // answer81 off.
  if (Execute(code, frame + 4, length)) Answer(code, out);
  // The next board's fault is armed only now, so it cannot hit the answer
  // that took the last board out.
  if (seatPending_) {
    seatPending_ = false;
    BeginVisit();
  }
}

void ChipModel::Answer(uint8_t code, std::vector<uint8_t>& out) {
  Faults& faults = options_.faults;
  for (size_t i = 0; i < faults.noiseBytes; ++i) {
    // A fixed linear congruential generator makes the noise identical on every run. A byte equal
    // to kFrameStart is replaced, so noise never opens a frame.
    noiseSeed_ = noiseSeed_ * 1103515245u + 12345u;
    auto noise = static_cast<uint8_t>(noiseSeed_ >> 16);
    if (noise == link::kFrameStart) noise = 0x7E;
    out.push_back(noise);
  }
  // Each false start is a frame-start byte followed by two zero bytes, placed ahead of the real
  // frame.
  for (size_t i = 0; i < faults.falseStarts; ++i) out.insert(out.end(), {link::kFrameStart, 0x00, 0x00});
  // Once settings clear only after being applied, and only when they had a nonzero count.
  if (faults.noiseOnce && faults.noiseBytes != 0) {
    faults.noiseBytes = 0;
    faults.noiseOnce = false;
  }
  if (faults.falseStartsOnce && faults.falseStarts != 0) {
    faults.falseStarts = 0;
    faults.falseStartsOnce = false;
  }
  const size_t size = link::BuildFrame(code, answer_.data(), answer_.size(), frame_.data());
  if (faults.badCrcFor[code]) {
    // Flips bits in the second-to-last frame byte, so the host receives a damaged answer.
    frame_[size - 2] ^= 0x5A;
    if (faults.badCrcOnce[code]) {
      faults.badCrcFor.reset(code);
      faults.badCrcOnce.reset(code);
    }
  }
  if (onFrame) onFrame(false, frame_.data(), size);
  answeredCode_ = code;
  // The disconnect answer is left out, so a visit that continues past a disconnect keeps the last
  // command of its session.
  if (code != link::cmd::kDisconnect) {
    visit_.lastCode = code;
    visit_.lastStatus = answer_[0];
  }
  // A write command marks the visit as having written, whatever status it got.
  switch (code) {
    case link::cmd::kErase: case link::cmd::kWriteAccess: case link::cmd::kRequestTransfer:
    case link::cmd::kDataBlock: case link::cmd::kWriteOtp: case link::cmd::kLockOtp:
    case link::cmd::kWriteRegister: case link::cmd::kPageErase: case link::cmd::kWriteFlash:
    case link::cmd::kEraseOtp: case link::cmd::kSectorErase:
      visit_.wrote = true;
      break;
    default: break;
  }
  out.insert(out.end(), frame_.begin(), frame_.begin() + static_cast<ptrdiff_t>(size));
}

bool ChipModel::Execute(uint8_t code, const uint8_t* p, size_t n) {
  switch (code) {
    case link::cmd::kHandshake:
      return Handshake(p, n);
    case link::cmd::kDisconnect:
      Status(kStatusOk);
      // A visit ends at disconnect only when another chip will be seated: the next board of the
      // list or, without a list, a new serial when newChipOnDisconnect is set. After the last
      // board, the visit runs on until EndVisitAtExit.
      if (options_.boards.empty() ? options_.newChipOnDisconnect : boardIndex_ + 1 < options_.boards.size()) {
        // EndVisit runs before SeatNextBoard, so the truth line reads the board just taken out.
        EndVisit("disconnect");
        // BeginVisit is deferred to OnFrame, after this answer has been sent.
        seatPending_ = true;
      }
      if (!options_.boards.empty()) {
        SeatNextBoard();
      } else if (options_.newChipOnDisconnect) {
        // The memory stays as it is; only the serial number in OTP changes.
        memory_.SetSerialNumber(++options_.serialNumber);
      }
      // Back in console state, a burst and a new handshake are needed before further commands.
      state_ = StartState::kConsole;
      transfer_.active = false;
      bannerDue_ = true;
      burstsInConsole_ = 0;
      return true;
    case link::cmd::kBootVersion:
      Status(kStatusOk);
      answer_.push_back(options_.bootMajor);
      answer_.push_back(options_.bootMinor);
      return true;
    case link::cmd::kChipId:
      Status(kStatusOk);
      AppendLe32(answer_, options_.chipId);
      return true;
    case link::cmd::kErase:
      EraseByType(p, n);
      return true;
    case link::cmd::kWriteAccess:
      // Payload: a length byte, then exactly that many bytes, which replace flash at the access
      // record.
      if (n < 2 || p[0] != n - 1) {
        Status(kStatusBadArgument);
      } else {
        memory_.ReplaceFlash(kAccessRecordAddr, p + 1, p[0]);
        Status(kStatusOk);
      }
      return true;
    case link::cmd::kRequestTransfer:
      RequestTransfer(p, n);
      return true;
    case link::cmd::kDataBlock:
      return DataBlock(p, n);
    case link::cmd::kReadOtp:
      ReadOtp(p, n);
      return true;
    case link::cmd::kWriteOtp:
      WriteOtp(p, n);
      return true;
    case link::cmd::kLockOtp:
    case link::cmd::kEraseOtp:
      // Locking an already locked page answers OK. Erasing or writing a locked page is refused.
      if (n != 1 || !ValidPage(p[0])) {
        Status(kStatusBadArgument);
      } else if (code == link::cmd::kLockOtp) {
        memory_.otpLocked[p[0] - 1] = true;
        Status(kStatusOk);
      } else if (memory_.OtpLocked(p[0])) {
        Status(kStatusOtpLocked);
      } else {
        memory_.EraseOtp(p[0]);
        Status(kStatusOk);
      }
      return true;
    case link::cmd::kReadRegister:
      // The address must be a multiple of 4. A register never written reads 0.
      if (n != 4 || ReadLe32(p) % 4 != 0) {
        Status(kStatusBadArgument);
      } else {
        const auto it = memory_.registers.find(ReadLe32(p));
        Status(kStatusOk);
        AppendLe32(answer_, it == memory_.registers.end() ? 0 : it->second);
      }
      return true;
    case link::cmd::kWriteRegister:
      if (n != 8 || ReadLe32(p) % 4 != 0) {
        Status(kStatusBadArgument);
      } else {
        memory_.registers[ReadLe32(p)] = ReadLe32(p + 4);
        Status(kStatusOk);
      }
      return true;
    case link::cmd::kPageErase:
      RangeErase(p, n, kPageSize);
      return true;
    case link::cmd::kSectorErase:
      RangeErase(p, n, kSectorSize);
      return true;
    case link::cmd::kWriteFlash:
      // Payload: address (4), length (2), then at least one data byte, matching the length. Data
      // is ANDed in, so it reads back as sent only over erased flash.
      if (n < 7 || ReadLe16(p + 4) != n - 6 || !memory_.ProgramFlash(ReadLe32(p), p + 6, n - 6)) {
        Status(kStatusBadArgument);
      } else {
        Status(kStatusOk);
      }
      return true;
    case link::cmd::kReadFlash:
      ReadFlash(p, n);
      return true;
    case link::cmd::kAfterHandshake:
      Status(kStatusOk);
      return options_.answer81;
    case link::cmd::kSetRate:
      RateSwitch(p, n);
      return true;
    default:
      Status(kStatusUnknownCommand);
      return true;
  }
}

// The board taken out keeps its memory for when its serial number comes up
// again; after the last board of the list, that one stays seated.
const ChipMemory* ChipModel::BoardMemory(uint32_t serial) const {
  // The seated board is the list entry at boardIndex_; other boards are found in boardsOut_.
  // Without a board list, boardsOut_ is never filled, so the result is nullptr.
  if (!options_.boards.empty() && options_.boards[boardIndex_] == serial) return &memory_;
  const auto out = boardsOut_.find(serial);
  return out == boardsOut_.end() ? nullptr : &out->second;
}

void ChipModel::SeatNextBoard() {
  // At the last board nothing changes and the same board stays seated.
  if (boardIndex_ + 1 >= options_.boards.size()) return;
  // The departing board is stored by serial number. A serial listed again gets back its own flash
  // and OTP; a new serial gets a factory chip.
  boardsOut_.insert_or_assign(options_.boards[boardIndex_], std::move(memory_));
  const uint32_t serial = options_.boards[++boardIndex_];
  const auto seen = boardsOut_.find(serial);
  if (seen == boardsOut_.end()) {
    memory_ = ChipMemory::Factory(serial);
  } else {
    memory_ = std::move(seen->second);
    boardsOut_.erase(seen);
  }
  options_.serialNumber = serial;
}

void ChipModel::ReadFlash(const uint8_t* p, size_t n) {
  // Payload: address (4) and count (2).
  if (n != 6 || ReadLe16(p + 4) > kMaxAnswerData || !ChipMemory::InFlash(ReadLe32(p), ReadLe16(p + 4))) {
    return Status(kStatusBadArgument);
  }
  Status(kStatusOk);
  const uint32_t addr = ReadLe32(p);
  const uint16_t count = ReadLe16(p + 4);
  const uint8_t* from = memory_.flash.data() + addr;
  answer_.insert(answer_.end(), from, from + count);
  std::vector<Faults::StuckBit>& stuckBits = options_.faults.stuckBits;
  for (const Faults::StuckBit& stuck : stuckBits) {
    // The unsigned difference wraps for addresses below addr, so one comparison checks both ends.
    // Example: addr 0x1000, count 16, bit 3 stuck at 0x1004 makes answer_[5] lose 0x08.
    if (stuck.address - addr < count) answer_[1 + (stuck.address - addr)] &= static_cast<uint8_t>(~(1u << stuck.bit));
  }
  // A once stuck bit is dropped after the first read that covers it; stuck bits without once stay.
  std::erase_if(stuckBits, [&](const Faults::StuckBit& stuck) { return stuck.once && stuck.address - addr < count; });
  if (boardStuckBits_.empty()) return;
  // Planned stuck bits belong to the seated board and apply to every later read of it.
  const auto board = boardStuckBits_.find(options_.serialNumber);
  if (board == boardStuckBits_.end()) return;
  for (const Faults::StuckBit& stuck : board->second) {
    if (stuck.address - addr >= count) continue;
    answer_[1 + (stuck.address - addr)] &= static_cast<uint8_t>(~(1u << stuck.bit));
    // Reading the cell of this visit's planned bit is what counts that fault as fired.
    if (visit_.fault == PlannedFault::kStuckBit && stuck.address == visit_.stuck.address &&
        stuck.bit == visit_.stuck.bit) {
      visit_.stuckRead = true;
    }
  }
}

void ChipModel::BeginVisit() {
  visit_ = Visit{};
  visit_.serial = options_.serialNumber;
  // Visit numbers count from 1 per serial, so a board seated again continues its own count.
  visit_.number = ++visits_[visit_.serial];
  // framesAtStart lets TruthLine report only this visit's commands.
  visit_.framesAtStart = framesReceived_;
  if (options_.faultPlan) ArmPlannedFault();
}

// One once-fault for this visit, of a kind not already given with --fault, so
// those stay as they were given.
void ChipModel::ArmPlannedFault() {
  Faults& faults = options_.faults;
  const std::vector<TruthRegion>& regions = options_.truthRegions;
  const bool vanish = options_.faultPlan->vanish;
  // Bit k is set only for kinds whose setting is still clear. A kind already set is left out,
  // which also lets PlannedFaultFired read a cleared setting as fired.
  uint32_t available = 0;
  const auto allow = [&available](PlannedFault kind, bool free) {
    if (free) available |= 1u << static_cast<int>(kind);
  };
  allow(PlannedFault::kNoise, faults.noiseBytes == 0);
  allow(PlannedFault::kFalseStart, faults.falseStarts == 0);
  allow(PlannedFault::kNakBlock, faults.nakBlock == 0);
  allow(PlannedFault::kSilentBlock, faults.silentBlock == 0);
  allow(PlannedFault::kSilent, !faults.silentFor[link::cmd::kReadFlash]);
  // In the first reported region, so it lies in the image the soak checks.
  allow(PlannedFault::kStuckBit, !regions.empty() && ChipMemory::InFlash(regions[0].addr, regions[0].length));
  allow(PlannedFault::kVanish, vanish && faults.vanishAfterFrames == 0);
  const VisitDraw draw = DrawVisitFault(*options_.faultPlan, visit_.serial, visit_.number, available);
  visit_.fault = draw.fault;
  // The first few blocks: every image the station sends has them.
  const auto block = static_cast<uint32_t>(1 + draw.value % 4);
  switch (draw.fault) {
    case PlannedFault::kNone:
      break;
    case PlannedFault::kNoise:
      faults.noiseBytes = 3;
      faults.noiseOnce = true;
      break;
    case PlannedFault::kFalseStart:
      faults.falseStarts = 1;
      faults.falseStartsOnce = true;
      break;
    case PlannedFault::kNakBlock:
      faults.nakBlock = block;
      faults.nakStatus = 1;
      faults.nakBlockOnce = true;
      break;
    case PlannedFault::kSilentBlock:
      faults.silentBlock = block;
      faults.silentBlockOnce = true;
      break;
    case PlannedFault::kSilent:
      // A read times out; the station's retry reads again over a new connection.
      faults.silentFor.set(link::cmd::kReadFlash);
      faults.silentOnce.set(link::cmd::kReadFlash);
      break;
    case PlannedFault::kStuckBit:
      // Address and bit come from different parts of value. Example: region 0x16000 with length
      // 0x100 and value 0x500000123 gives 0x123 % 0x100, so address 0x16023, and 5 % 8, so bit 5.
      visit_.stuck = {static_cast<uint32_t>(regions[0].addr + draw.value % regions[0].length),
                      static_cast<uint8_t>((draw.value >> 32) % 8), false};
      // The bit goes into the board's list, not into faults, so it stays with that board across
      // visits and is never disarmed.
      boardStuckBits_[visit_.serial].push_back(visit_.stuck);
      break;
    case PlannedFault::kVanish:
      // Counted from this visit's first frame, within what a download sends.
      faults.vanishAfterFrames = static_cast<uint32_t>(framesSinceAppear_ + 1 + draw.value % 24);
      faults.vanishOnce = true;
      break;
  }
}

// A once-fault that fired has cleared itself.
bool ChipModel::PlannedFaultFired() const {
  const Faults& faults = options_.faults;
  // Each case reads the setting ArmPlannedFault made, which the once logic in Answer, DataBlock or
  // OnFrame clears when it fires. A stuck bit counts once ReadFlash has returned its cell.
  switch (visit_.fault) {
    case PlannedFault::kNone: return false;
    case PlannedFault::kNoise: return faults.noiseBytes == 0;
    case PlannedFault::kFalseStart: return faults.falseStarts == 0;
    case PlannedFault::kNakBlock: return faults.nakBlock == 0;
    case PlannedFault::kSilentBlock: return faults.silentBlock == 0;
    case PlannedFault::kSilent: return !faults.silentFor[link::cmd::kReadFlash];
    case PlannedFault::kStuckBit: return visit_.stuckRead;
    case PlannedFault::kVanish: return faults.vanishAfterFrames == 0;
  }
  return false;
}

// A fault armed for a visit does not outlast it; a stuck bit does (hardware).
void ChipModel::DisarmPlannedFault() {
  // Called only for a fault that has not fired, so the next visit starts with the setting clear
  // and the next board is not hit.
  Faults& faults = options_.faults;
  switch (visit_.fault) {
    case PlannedFault::kNone:
    case PlannedFault::kStuckBit:
      break;
    case PlannedFault::kNoise:
      faults.noiseBytes = 0;
      faults.noiseOnce = false;
      break;
    case PlannedFault::kFalseStart:
      faults.falseStarts = 0;
      faults.falseStartsOnce = false;
      break;
    case PlannedFault::kNakBlock:
      faults.nakBlock = 0;
      faults.nakBlockOnce = false;
      break;
    case PlannedFault::kSilentBlock:
      faults.silentBlock = 0;
      faults.silentBlockOnce = false;
      break;
    case PlannedFault::kSilent:
      faults.silentFor.reset(link::cmd::kReadFlash);
      faults.silentOnce.reset(link::cmd::kReadFlash);
      break;
    case PlannedFault::kVanish:
      faults.vanishAfterFrames = 0;
      faults.vanishOnce = false;
      break;
  }
}

void ChipModel::EndVisitAtExit() { EndVisit("exit"); }

void ChipModel::EndVisit(std::string_view ended) {
  // A visit reports only once; a later call, such as from EndVisitAtExit, does nothing.
  if (visit_.ended) return;
  visit_.ended = true;
  const bool fired = PlannedFaultFired();
  if (!fired) DisarmPlannedFault();
  if (onTruth) onTruth(TruthLine(ended, fired));
}

namespace {

void AppendHexNumber(std::string& out, uint32_t value, const char* format) {
  char buffer[16];
  // The formats used fit in 16 bytes: at most eight hex digits plus a prefix.
  const int n = std::snprintf(buffer, sizeof buffer, format, value);
  out.append(buffer, static_cast<size_t>(n));
}

}  // namespace

// What the board really holds: the flash as programmed, with every stuck
// cell at 0 (a stuck bit is a cell that holds 0, whatever was written).
std::string ChipModel::TruthLine(std::string_view ended, bool fired) const {
  // Once stuck bits affect a single read, not the cell, so only lasting bits and this board's
  // planned bits count.
  std::vector<Faults::StuckBit> stuck;
  for (const Faults::StuckBit& bit : options_.faults.stuckBits) {
    if (!bit.once) stuck.push_back(bit);
  }
  if (const auto board = boardStuckBits_.find(visit_.serial); board != boardStuckBits_.end()) {
    stuck.insert(stuck.end(), board->second.begin(), board->second.end());
  }
  // One JSON object on one line, with fields appended in a fixed order.
  std::string line = "{\"serial\":\"";
  AppendHexNumber(line, visit_.serial, "%08X");
  line += "\",\"visit\":" + std::to_string(visit_.number);
  line += ",\"ended\":\"";
  line += ended;
  line += "\",\"commands\":" + std::to_string(framesReceived_ - visit_.framesAtStart);
  if (visit_.lastCode) {
    line += ",\"last_code\":\"";
    AppendHexNumber(line, *visit_.lastCode, "0x%02x");
    line += "\",\"last_status\":" + std::to_string(visit_.lastStatus);
  } else {
    line += ",\"last_code\":null,\"last_status\":null";
  }
  line += visit_.wrote ? ",\"wrote\":true" : ",\"wrote\":false";
  line += ",\"fault\":\"";
  line += PlannedFaultName(visit_.fault);
  line += fired ? "\",\"fired\":true" : "\",\"fired\":false";
  line += ",\"stuck\":[";
  for (size_t i = 0; i < stuck.size(); ++i) {
    line += i == 0 ? "{\"addr\":\"" : ",{\"addr\":\"";
    AppendHexNumber(line, stuck[i].address, "0x%x");
    line += "\",\"bit\":" + std::to_string(stuck[i].bit) + "}";
  }
  line += "],\"regions\":[";
  std::string bytes;
  for (size_t i = 0; i < options_.truthRegions.size(); ++i) {
    const TruthRegion& region = options_.truthRegions[i];
    line += i == 0 ? "{\"addr\":\"" : ",{\"addr\":\"";
    AppendHexNumber(line, region.addr, "0x%x");
    line += "\",\"length\":" + std::to_string(region.length);
    // A region outside flash reports an error and no data.
    if (!ChipMemory::InFlash(region.addr, region.length)) {
      line += ",\"error\":\"outside the flash\"}";
      continue;
    }
    const auto* from = memory_.flash.data() + region.addr;
    bytes.assign(from, from + region.length);
    for (const Faults::StuckBit& bit : stuck) {
      // The same unsigned wrap as in ReadFlash tests both ends of the region.
      if (bit.address - region.addr < region.length) {
        bytes[bit.address - region.addr] = static_cast<char>(bytes[bit.address - region.addr] & ~(1u << bit.bit));
      }
    }
    // Short regions are written as hex; longer ones as the SHA-256 of the bytes with stuck bits
    // applied.
    if (region.length <= kTruthHexLimit) {
      line += ",\"hex\":\"";
      AppendLowerHex(line, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    } else {
      line += ",\"sha256\":\"" + Sha256Hex(bytes);
    }
    line += "\"}";
  }
  line += "]";
  // Each OTP page appears in full, as two hex characters per byte.
  if (options_.truthOtp) {
    line += ",\"otp\":[";
    for (size_t page = 0; page < kOtpPageCount; ++page) {
      line += page == 0 ? "\"" : ",\"";
      AppendLowerHex(line, memory_.otp[page].data(), kOtpPageSize);
      line += "\"";
    }
    line += "]";
  }
  line += "}";
  return line;
}

bool ChipModel::Handshake(const uint8_t* p, size_t n) {
  // The payload is four bytes; without a configured password, any four bytes are accepted. A
  // refusal drops a connection back to synced.
  const bool accepted = n == 4 && (!options_.password || ReadLe32(p) == *options_.password);
  if (!accepted) {
    state_ = StartState::kSynced;
    Status(kHandshakeRefused);
    return true;
  }
  state_ = StartState::kConnected;
  // The rate in use at handshake decides whether RateSwitch doubles the requested rate.
  handshakeRate_ = ownRate_;
  Status(options_.handshakeStatus);
  return true;
}

void ChipModel::EraseByType(const uint8_t* p, size_t n) {
  transfer_.active = false;
  // Any erase aborts an open transfer. Types above kTypeApp are refused, and a whole-chip erase
  // ignores the partition record.
  if (n != 1 || p[0] > kTypeApp) return Status(kStatusBadArgument);
  if (p[0] == kTypeWholeChip) {
    memory_.EraseAllFlash();
    return Status(kStatusOk);
  }
  const std::optional<ImageRegion> region = memory_.RegionFor(p[0]);
  // Other types need a valid partition record and a region. EraseFlash with unit 1 clears exactly
  // the region; a size-0 region fails and is reported as an invalid partition.
  if (!memory_.PartitionValid() || !region || !memory_.EraseFlash(region->addr, region->size, 1)) {
    return Status(kStatusPartitionInvalid);
  }
  Status(kStatusOk);
}

void ChipModel::RequestTransfer(const uint8_t* p, size_t n) {
  transfer_.active = false;
  // Payload: type (1), length (4), CRC (2), tag (4).
  if (n != 11 || p[0] == kTypeWholeChip || p[0] > kTypeApp) return Status(kStatusBadArgument);
  const std::optional<ImageRegion> region = memory_.RegionFor(p[0]);
  if (!memory_.PartitionValid() || !region || region->size == 0 ||
      !ChipMemory::InFlash(region->addr, region->size)) {
    return Status(kStatusPartitionInvalid);
  }
  const uint32_t length = ReadLe32(p + 1);
  if (length > region->size) return Status(kStatusBadArgument);
  // Blocks are numbered from 1.
  transfer_ = Transfer{true, p[0], length, ReadLe16(p + 5), {p[7], p[8], p[9], p[10]}, *region, 1};
  // A zero-length image finishes at once, checking the CRC of zero bytes.
  if (length == 0) return FinishTransfer();
  Status(kStatusOk);
}

bool ChipModel::DataBlock(const uint8_t* p, size_t n) {
  if (!transfer_.active) {
    Status(kStatusNoTransfer);
    return true;
  }
  if (n < 3 || n - 2 > kMaxBlockData) {
    Status(kStatusBadArgument);
    return true;
  }
  // The block number is big-endian, unlike the little-endian fields elsewhere.
  const uint32_t number = static_cast<uint32_t>(p[0] << 8 | p[1]);
  Faults& faults = options_.faults;
  // Fault blocks are matched before the order check and do not advance nextBlock, so the host's
  // resend of the same block is accepted.
  if (number == faults.silentBlock) {
    if (faults.silentBlockOnce) {
      faults.silentBlock = 0;
      faults.silentBlockOnce = false;
    }
    return false;
  }
  if (number == faults.nakBlock) {
    Status(faults.nakStatus);
    if (faults.nakBlockOnce) {
      faults.nakBlock = 0;
      faults.nakBlockOnce = false;
    }
    return true;
  }
  if (number != transfer_.nextBlock) {
    Status(kStatusBlockOrder);
    return true;
  }
  // Each block is placed by its number at kMaxBlockData bytes per block; block 3, for example,
  // starts at 2 * kMaxBlockData.
  const uint64_t offset = static_cast<uint64_t>(number - 1) * kMaxBlockData;
  const size_t count = n - 2;
  // Data beyond the announced length is refused.
  if (offset + count > transfer_.length) {
    Status(kStatusBadArgument);
    return true;
  }
  memory_.ProgramFlash(transfer_.region.addr + static_cast<uint32_t>(offset), p + 2, count);
  ++transfer_.nextBlock;
  // The block that reaches exactly the announced length ends the transfer.
  if (offset + count == transfer_.length) {
    FinishTransfer();
  } else {
    Status(kStatusOk);
  }
  return true;
}

// The image is checked as it stands in flash, so a region that was not
// erased first shows up as a CRC mismatch, as on the chip.
void ChipModel::FinishTransfer() {
  transfer_.active = false;
  const uint16_t crc = link::Crc16(memory_.flash.data() + transfer_.region.addr, transfer_.length);
  // On a mismatch the old image record stays as it was.
  if (crc != transfer_.crc) return Status(kStatusImageCrc);
  // Boot and user-data regions have recordAddr 0 and get no record.
  if (transfer_.region.recordAddr != 0) {
    ImageRecord record;
    record.valid = kValidFlag;
    record.crc = crc;
    record.size = transfer_.length;
    record.name = transfer_.tag;
    memory_.WriteImageRecord(transfer_.region.recordAddr, record);
  }
  Status(kStatusOk);
}

void ChipModel::RangeErase(const uint8_t* p, size_t n, uint32_t unit) {
  // Payload: address (4) and length (2), which EraseFlash widens to whole pages or sectors. A
  // length of 0, or a range past the end of flash, is refused.
  if (n != 6 || !memory_.EraseFlash(ReadLe32(p), ReadLe16(p + 4), unit)) return Status(kStatusBadArgument);
  Status(kStatusOk);
}

void ChipModel::ReadOtp(const uint8_t* p, size_t n) {
  // Payload: page (1), count (2), address (4), an order different from ReadFlash.
  if (n != 7 || !ValidPage(p[0])) return Status(kStatusBadArgument);
  const uint16_t count = ReadLe16(p + 1);
  const uint32_t addr = ReadLe32(p + 3);
  if (count > kMaxAnswerData || !ChipMemory::InOtp(addr, count)) return Status(kStatusBadArgument);
  Status(kStatusOk);
  const uint8_t* from = memory_.Otp(p[0]) + addr;
  answer_.insert(answer_.end(), from, from + count);
}

void ChipModel::WriteOtp(const uint8_t* p, size_t n) {
  // Payload: page (1), length (2), address (4), then the data. The lock is checked before the
  // range.
  if (n < 8 || !ValidPage(p[0]) || ReadLe16(p + 1) != n - 7) return Status(kStatusBadArgument);
  if (memory_.OtpLocked(p[0])) return Status(kStatusOtpLocked);
  if (!memory_.ProgramOtp(p[0], ReadLe32(p + 3), p + 7, n - 7)) return Status(kStatusBadArgument);
  Status(kStatusOk);
}

void ChipModel::RateSwitch(const uint8_t* p, size_t n) {
  if (n != 4 || ReadLe32(p) < kMinRate || ReadLe32(p) > kMaxRate) return Status(kStatusBadArgument);
  // The host doubles the listed rate after a handshake at 230400; so does the chip.
  rateSwitch_ = handshakeRate_ == kDoublingRate ? 2 * ReadLe32(p) : ReadLe32(p);
  Status(kStatusOk);
}

}  // namespace corvel::sim
