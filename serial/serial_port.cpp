// What every backend of SerialPort shares: the write queue and the burst slot,
// the purge before each write, the receive buffer the owner takes from in
// batches, the monitor thread's loop and the bounded stop. The system's calls
// are behind PortBackend.
#include "serial/serial_port.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "serial/port_backend.h"
#include "serial/write_queue.h"

namespace corvel::serial {
namespace {

// Writes may wait this many times the write capacity before QueueWrite refuses.
constexpr size_t kBacklogWrites = 64;
// How long a stop lets the queued writes drain before it cuts them off.
constexpr auto kStopDrainTime = std::chrono::milliseconds(500);

// About the time `queued` bytes need on the line at `lineRate` (ten bits a
// byte), in milliseconds, at least 1 and at most 50.
int LineMillis(size_t queued, uint32_t lineRate) {
  return static_cast<int>(std::min<uint64_t>(queued * 10000ull / lineRate + 1, 50));
}

uint64_t NowMicros() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Reading a long answer paced by the line (a flash read at 115200 comes a
// dozen bytes a millisecond) would cost a wake-up per dozen bytes. Once two
// reads in a row came no faster than the line allows and more is wanted than
// arrived, the reader leaves the device alone for about the time the rest
// needs: it cannot come sooner, so the answer is seen as early. A
// pseudo-terminal or a buffering adapter that hands over faster than the
// line is read as it comes.
class ReadPacer {
 public:
  // After a read of `count` bytes with `missing` more wanted: how long to
  // leave the device unread, in microseconds (0: read as bytes come).
  uint64_t After(size_t count, size_t missing, uint32_t lineRate) {
    const uint64_t now = NowMicros();
    const uint64_t lineTime = count * 10'000'000ull / lineRate;
    paced_ = (now - last_) * 2 >= lineTime ? paced_ + 1 : 0;
    last_ = now;
    // At most half the kernel's own buffer, and a millisecond early.
    const uint64_t rest = std::min<size_t>(missing, 2048) * 10'000'000ull / lineRate;
    if (paced_ < 2 || rest < 2000) return 0;
    return std::min<uint64_t>(rest - 1000, 100'000);
  }

 private:
  uint64_t last_ = NowMicros();
  int paced_ = 0;
};

}  // namespace

struct SerialPort::State {
  State() : backend(MakePortBackend()) {}

  void Monitor();
  bool WriteQueued(bool& blocked, std::string& lostReason);
  bool WriteQueuedLocked(bool& blocked, std::string& lostReason);
  void FinishWrites();
  void ClosePort();
  void ReportLost(const std::string& reason);

  const std::unique_ptr<PortBackend> backend;
  PortEvents* owner = nullptr;
  std::string path;
  std::thread monitor;

  // The device. Opened by OpenPort while no monitor runs and closed by the
  // monitor as it ends; the owner's calls on it take fdMutex so they never
  // act on a device being closed.
  mutable std::mutex fdMutex;

  // Everything below is shared by the owner and the monitor.
  mutable std::mutex mutex;
  // Told whenever the monitor has written, and as it ends: DrainOutput waits on it.
  std::condition_variable wrote;
  WriteQueue queue;
  size_t capacity = 0;
  std::vector<uint8_t> burst;  // allocated once per opening
  size_t burstLength = 0;
  bool burstWaiting = false;
  // Received bytes: [rxTail, rxHead) wait for the owner, the rest is free for
  // the monitor's next read. Both count on without wrapping; the place in
  // `received` is the count modulo its size. The monitor reads outside the
  // lock into the free part, which only it fills, and moves rxHead under the
  // lock; the owner takes from the waiting part, and moves rxTail, without
  // it, so an answer's hand-over never waits for the monitor. A discard
  // (owner) and the monitor's publishing of a read exclude each other by the
  // lock.
  std::array<uint8_t, kReceiveBuffer> received{};
  std::atomic<size_t> rxHead{0};
  std::atomic<size_t> rxTail{0};
  // The monitor found the buffer full and stopped reading. Set before it
  // looks at rxTail again, and the owner looks at it after moving rxTail, so
  // one of them always sees the room made.
  std::atomic<bool> readHeld{false};
  std::atomic<size_t> announceAt{1};  // waiting bytes that make OnDataReady go out
  std::atomic<uint64_t> discards{0};  // DiscardInput calls: a read begun before one is dropped
  bool ownerReads = false;  // set before the monitor starts
  ReadPacer ownerPacer;     // the owner's, when it reads
  uint32_t rate = 0;
  bool stopping = false;
  bool lost = false;
};

SerialPort::SerialPort() : state_(std::make_unique<State>()) {}

SerialPort::~SerialPort() {
  RequestStop();
  WaitStopped();
}

void SerialPort::State::ReportLost(const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (lost) return;
    lost = true;
  }
  owner->OnPortLost(reason);
}

Result<void> SerialPort::OpenPort(PortEvents& owner, const std::string& path, uint32_t baud, char parity,
                                  int dataBits, int stopBits, size_t writeCapacity) {
  RequestStop();
  WaitStopped();
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.fdMutex);
    Result<void> opened = s.backend->Open(path);
    if (!opened.ok()) return opened;
  }

  s.owner = &owner;
  s.path = path;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.capacity = writeCapacity;
    s.queue.Reset(writeCapacity * kBacklogWrites);
    s.burst.assign(writeCapacity, 0);
    s.burstLength = 0;
    s.burstWaiting = false;
    s.rxHead = 0;
    s.rxTail = 0;
    s.readHeld = false;
    s.announceAt = 1;
    s.ownerReads = false;
    s.rate = baud;
    s.stopping = false;
    s.lost = false;
  }

  std::optional<StepError> failed;
  {
    std::lock_guard<std::mutex> lock(s.fdMutex);
    // Linux raises RTS as the port opens; RTS resets the chip, so lower it first.
    s.backend->SetRts(false);
    // Rate 0 (a cancelled custom rate) and a rate the device reads back
    // differently are reported like a failed step and not applied.
    failed = s.backend->ConfigureLine(baud, parity, dataBits, stopBits);
  }
  // Reported before the port is emptied: what arrives while the owner shows
  // the error is as stale as what came before.
  if (failed) owner.OnPortError(FormatPortError(failed->step, failed->text, path));

  std::lock_guard<std::mutex> lock(s.fdMutex);
  s.backend->FinishOpening();
  return {};
}

Result<void> SerialPort::SetBaudRate(uint32_t rate) {
  State& s = *state_;
  std::lock_guard<std::mutex> fdLock(s.fdMutex);
  if (!s.backend->IsOpen()) return MakeError(ErrorKind::kIo, "the port is not open");
  const std::optional<StepError> failed = s.backend->SetRate(rate);
  if (!failed) {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.rate = rate;
    return {};
  }
  const std::string text = FormatPortError(failed->step, failed->text, s.path);
  if (s.owner != nullptr) s.owner->OnPortError(text);
  return MakeError(ErrorKind::kIo, text);
}

bool SerialPort::StartMonitor(bool ownerReads) {
  State& s = *state_;
  if (s.monitor.joinable() || !IsOpen()) return false;
  s.ownerReads = ownerReads && s.backend->OwnerWaitSupported();
  try {
    s.monitor = std::thread([&s] { s.Monitor(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void SerialPort::RequestStop() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stopping = true;
  }
  if (s.monitor.joinable()) {
    s.backend->RequestStop();
  } else {
    s.ClosePort();  // opened but never monitored: nothing else will close it
  }
}

void SerialPort::WaitStopped() {
  // The monitor bounds its own stop (kStopDrainTime, no blocking calls), so
  // joining cannot hang.
  if (state_->monitor.joinable()) state_->monitor.join();
}

bool SerialPort::QueueWrite(const uint8_t* data, size_t length) {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> fdLock(s.fdMutex);
    if (!s.backend->IsOpen()) return false;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.stopping || s.lost || length > s.capacity) return false;
    const bool idle = s.queue.Empty();
    if (!s.queue.Push(data, length)) return false;
    // A frame ends the wake-up: a burst that has not gone out is stale.
    s.burstWaiting = false;
    // With nothing ahead of it, the write starts here and now: handing it to
    // the monitor would cost a thread wake-up between an answer and the next
    // command. What the device does not take at once, or a failure, is left
    // to the monitor.
    if (idle && s.backend->WritesFromAnyThread()) {
      bool blocked = false;
      std::string lostReason;
      if (s.WriteQueuedLocked(blocked, lostReason) && !blocked && s.queue.Empty()) {
        s.wrote.notify_all();
        return true;
      }
    }
  }
  s.backend->Wake();
  return true;
}

bool SerialPort::QueueBurst(const uint8_t* data, size_t length) {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.stopping || s.lost || length > s.capacity) return false;
    std::copy(data, data + length, s.burst.begin());
    s.burstLength = length;
    s.burstWaiting = length > 0;
  }
  if (!IsOpen()) return false;
  s.backend->Wake();
  return true;
}

void SerialPort::SetRts() {
  std::lock_guard<std::mutex> lock(state_->fdMutex);
  if (state_->backend->IsOpen()) state_->backend->SetRts(true);
}

void SerialPort::ClearRts() {
  std::lock_guard<std::mutex> lock(state_->fdMutex);
  if (state_->backend->IsOpen()) state_->backend->SetRts(false);
}

bool SerialPort::DrainOutput(uint64_t limitMicros) {
  State& s = *state_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(limitMicros);
  uint32_t lineRate = 0;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    const bool settled = s.wrote.wait_until(
        lock, deadline, [&s] { return s.lost || s.stopping || (s.queue.Empty() && !s.burstWaiting); });
    if (!settled || s.lost || s.stopping) return false;
    lineRate = s.rate;
  }
  std::lock_guard<std::mutex> fdLock(s.fdMutex);
  if (!s.backend->IsOpen()) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return s.backend->DrainOutput(static_cast<int>(std::max<int64_t>(0, left.count())), lineRate);
}

void SerialPort::DiscardInput() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> fdLock(s.fdMutex);
    if (s.backend->IsOpen()) s.backend->PurgeInput();
  }
  bool freed = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.discards;
    s.rxTail = s.rxHead.load();
    freed = s.readHeld.exchange(false);
  }
  if (freed) s.backend->Wake();
}

size_t SerialPort::Consume(const std::function<size_t(const uint8_t*, size_t)>& consume) {
  State& s = *state_;
  size_t total = 0;
  const size_t tail = s.rxTail.load();
  const size_t end = s.rxHead.load();
  const uint64_t discards = s.discards.load();
  // At most two pieces: up to the buffer's end, then from its start.
  while (total < end - tail) {
    const size_t from = tail + total;
    const size_t at = from % kReceiveBuffer;
    const size_t available = std::min(end - from, kReceiveBuffer - at);
    const size_t taken = std::min(consume(s.received.data() + at, available), available);
    total += taken;
    if (taken < available) break;
  }
  // A discard inside `consume` has dropped these bytes already.
  if (total == 0 || s.discards.load() != discards) return total;
  s.rxTail.store(tail + total);
  if (s.readHeld.exchange(false)) s.backend->Wake();
  return total;
}

bool SerialPort::HasData() const { return Waiting() != 0; }

size_t SerialPort::Waiting() const {
  const size_t tail = state_->rxTail.load();
  return state_->rxHead.load() - tail;
}

bool SerialPort::OwnerReads() const { return state_->ownerReads; }

void SerialPort::WakeOwner() { state_->backend->WakeOwner(); }

void SerialPort::WaitInput(uint64_t deadlineMicros, size_t expect) {
  State& s = *state_;
  expect = std::clamp<size_t>(expect, 1, kReceiveBuffer);
  uint64_t hold = 0;
  uint32_t lineRate = 0;  // only the owner changes it
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    lineRate = std::max<uint32_t>(s.rate, 1);
  }
  // The monitor closes the device as it ends; it waits for this.
  std::lock_guard<std::mutex> fdLock(s.fdMutex);
  for (;;) {
    if (Waiting() >= expect) return;
    const uint64_t now = NowMicros();
    if (now >= deadlineMicros) return;
    const bool holding = hold > 0;
    const PortWait wait = s.backend->OwnerWait(!holding, std::min(deadlineMicros - now, holding ? hold : UINT64_MAX));
    hold = 0;
    if (wait.stop) return;
    if (wait.again) continue;
    std::string lostReason = wait.lost;
    if (lostReason.empty() && wait.readable) {
      const size_t head = s.rxHead.load();
      const size_t at = head % kReceiveBuffer;
      const size_t room = std::min(kReceiveBuffer - (head - s.rxTail.load()), kReceiveBuffer - at);
      if (room == 0) return;  // full: the owner takes what waits first
      const Transfer got = s.backend->Read(s.received.data() + at, room);
      if (got.count > 0) {
        s.rxHead.store(head + got.count);
        const size_t waiting = Waiting();
        hold = s.ownerPacer.After(got.count, waiting < expect ? expect - waiting : 0, lineRate);
      }
      lostReason = got.lost;
    }
    if (!lostReason.empty()) {
      s.ReportLost(lostReason);
      s.backend->Wake();  // the monitor ends and closes the device
      return;
    }
  }
}

void SerialPort::AnnounceAt(size_t count) { state_->announceAt = std::clamp<size_t>(count, 1, kReceiveBuffer); }

bool SerialPort::IsOpen() const {
  std::lock_guard<std::mutex> lock(state_->fdMutex);
  return state_->backend->IsOpen();
}

bool SerialPort::Lost() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lost;
}

void SerialPort::State::ClosePort() {
  std::lock_guard<std::mutex> lock(fdMutex);
  if (!backend->IsOpen()) return;
  // Output still queued would make closing wait for it (up to 30 s on some
  // drivers); by now it has had its chance.
  if (backend->OutputQueued() > 0) backend->DiscardOutput();
  backend->Close();
}

// Writes queued bytes until the device would block. The input is purged
// before each write starts: the protocol is half-duplex, and bytes the chip
// sent before the command are stale. Returns false on a failed write.
bool SerialPort::State::WriteQueued(bool& blocked, std::string& lostReason) {
  std::lock_guard<std::mutex> lock(mutex);
  return WriteQueuedLocked(blocked, lostReason);
}

bool SerialPort::State::WriteQueuedLocked(bool& blocked, std::string& lostReason) {
  blocked = false;
  for (;;) {
    if (queue.Empty()) {
      if (!burstWaiting || stopping) return true;
      // The burst goes only into an empty output queue so bursts never pile
      // up in front of the handshake.
      if (backend->OutputQueued() > 0) {
        blocked = true;
        return true;
      }
      queue.Push(burst.data(), burstLength);
      burstWaiting = false;
    }
    if (queue.FrontUnstarted()) backend->PurgeInput();
    const Transfer written = backend->Write(queue.FrontData(), queue.FrontRemaining());
    if (written.count > 0) {
      queue.Advance(written.count);
    } else if (written.blocked) {
      blocked = true;
      return true;
    } else if (!written.lost.empty()) {
      lostReason = written.lost;
      return false;
    }
  }
}

void SerialPort::State::FinishWrites() {
  const auto deadline = std::chrono::steady_clock::now() + kStopDrainTime;
  auto remainingMillis = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
  };
  for (;;) {
    bool blocked = false;
    std::string lostReason;
    if (!WriteQueued(blocked, lostReason)) return;
    if (!blocked) break;
    const int wait = remainingMillis();
    if (wait == 0) return;
    if (!backend->WaitWritable(wait)) return;
  }
  // Let the device send what it holds; there is no event for an empty
  // output queue, so look again after about the time the rest needs.
  uint32_t lineRate = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    lineRate = std::max<uint32_t>(rate, 1);
  }
  for (size_t queued = backend->OutputQueued(); queued > 0; queued = backend->OutputQueued()) {
    const int wait = remainingMillis();
    if (wait == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait, LineMillis(queued, lineRate))));
  }
}

void SerialPort::State::Monitor() {
  ReadPacer pacer;
  uint64_t holdMicros = 0;
  for (;;) {
    bool burstHeld = false;
    bool writesWaiting = false;
    uint32_t lineRate = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (lost) break;  // found by the owner's own read
      writesWaiting = !queue.Empty();
      burstHeld = queue.Empty() && burstWaiting;
      lineRate = std::max<uint32_t>(rate, 1);
    }
    const size_t readAt = rxHead.load() % kReceiveBuffer;
    auto room = [&] { return std::min(kReceiveBuffer - (rxHead.load() - rxTail.load()), kReceiveBuffer - readAt); };
    size_t readRoom = ownerReads ? 0 : room();
    if (!ownerReads && readRoom == 0) {
      readHeld = true;
      readRoom = room();  // the owner may have made room before it saw readHeld
      if (readRoom > 0) readHeld = false;
    }
    // A held burst waits for the output queue to empty; there is no event
    // for that, so look again after about the time the queued bytes need.
    int timeout = -1;
    if (burstHeld) {
      const size_t queued = backend->OutputQueued();
      timeout = queued == 0 ? 0 : LineMillis(queued, lineRate);
    }
    const bool holding = holdMicros > 0;
    if (holding) {
      const int holdMillis = static_cast<int>((holdMicros + 999) / 1000);
      timeout = timeout < 0 ? holdMillis : std::min(timeout, holdMillis);
    }
    holdMicros = 0;
    const bool readFree = readRoom > 0 && !holding;
    // Without reading, the device is still watched: a failure or hang-up is
    // reported whatever is asked for.
    const PortWait wait = backend->Wait(readFree, writesWaiting, timeout);
    if (wait.again) continue;
    if (wait.stop) {
      FinishWrites();
      break;
    }
    if (readFree && wait.readable) {
      const uint64_t discardsBefore = discards.load();
      const Transfer got = backend->Read(received.data() + readAt, readRoom);
      if (got.count > 0) {
        bool reached = false;
        size_t missing = 0;
        {
          std::lock_guard<std::mutex> lock(mutex);
          // Read while the owner discarded the input: as stale as the rest.
          if (discards.load() == discardsBefore) {
            const size_t want = announceAt.load();
            const size_t before = rxHead.load() - rxTail.load();
            rxHead.store(rxHead.load() + got.count);
            reached = before < want && before + got.count >= want;
            missing = before + got.count < want ? want - before - got.count : 0;
          }
        }
        // Bytes joining others that wait need no call: the owner takes them
        // all with those.
        if (reached) owner->OnDataReady();
        holdMicros = pacer.After(got.count, missing, lineRate);
      } else if (!got.lost.empty()) {
        ReportLost(got.lost);
        break;
      }
    }
    if (!wait.lost.empty()) {
      ReportLost(wait.lost);
      break;
    }
    bool blocked = false;
    std::string lostReason;
    if (!WriteQueued(blocked, lostReason)) {
      ReportLost(lostReason);
      break;
    }
    // Cheap without a waiter; a write queued during this pass may already be out.
    wrote.notify_all();
  }
  ClosePort();
  wrote.notify_all();
}

bool PortBackend::DrainOutput(int timeoutMillis, uint32_t lineRate) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  for (size_t queued = OutputQueued(); queued > 0; queued = OutputQueued()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    // Ten bits a byte, at least a millisecond between looks.
    const auto lineTime = std::chrono::microseconds(queued * 10000000ull / std::max<uint32_t>(lineRate, 1) + 1000);
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, lineTime));
  }
  return true;
}

}  // namespace corvel::serial
