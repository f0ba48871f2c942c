// Helpers of the simulator tests: frames in and out, and a minimal host on a
// pseudo-terminal that talks to the simulated chip with plain fds.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/crc16.h"
#include "link/link.h"
#include "sim/chip_model.h"
#include "sim/pty_rate.h"
#include "tests/support/fake_host.h"

namespace corvel::sim::testing {

using corvel::testing::Bytes;
using corvel::testing::MakeFrame;

// Fields of one answer frame as TakeFrame splits it: code is the byte after the start marker,
// status is the byte after the two length bytes, and data is the rest of the counted bytes, so
// data is one byte shorter than the length field.
struct Answer {
  uint8_t code = 0;
  uint8_t status = 0;
  Bytes data;
};

// Takes the first complete frame with a good CRC out of `buffer` (dropping
// what comes before it); nullopt while there is none.
inline std::optional<Answer> TakeFrame(Bytes& buffer) {
  // Every position is tried as a frame start. A candidate that is too short, incomplete, fails its
  // CRC or lacks the end marker is skipped, and the scan moves on by one byte, so a start byte
  // inside noise does not hide a later good frame. With no frame found the buffer is left
  // untouched, so a partial frame can complete on a later call.
  for (size_t start = 0; start < buffer.size(); ++start) {
    if (buffer[start] != link::kFrameStart || buffer.size() - start < link::kFrameOverhead) continue;
    // The big-endian length n counts the status byte and the data. For n = 3: start f[0], code
    // f[1], length f[2..3], status f[4], data f[5..6], CRC f[7..8], end f[9], ten bytes in all.
    const size_t n = static_cast<size_t>(buffer[start + 2] << 8 | buffer[start + 3]);
    if (buffer.size() - start < n + link::kFrameOverhead) continue;
    const uint8_t* f = buffer.data() + start;
    // The CRC covers the code, both length bytes and the n counted bytes, which is n + 3 bytes
    // from f[1]. It is stored big-endian right after them.
    const uint16_t crc = link::Crc16(f + 1, static_cast<uint32_t>(n + 3));
    // n == 0 is refused because such a frame has no status byte to build an answer from.
    if (f[n + 6] != link::kFrameEnd || crc != (f[n + 4] << 8 | f[n + 5]) || n == 0) continue;
    Answer answer{f[1], f[4], Bytes(f + 5, f + 4 + n)};
    // Removes the frame and everything that came before it.
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(start + n + link::kFrameOverhead));
    return answer;
  }
  return std::nullopt;
}

// Lowest byte first: 0x12345678 gives 78 56 34 12.
inline Bytes U32Le(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
// Keeps only the low 16 bits of v, lowest byte first: 0x10203 gives 03 02.
inline Bytes U16Le(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// 148 bytes: 128 of 0xFF followed by 20 of 0xAA.
inline Bytes Burst() {
  Bytes burst(148, 0xAA);
  std::fill_n(burst.begin(), 128, uint8_t{0xFF});
  return burst;
}

// The frames of one image transfer: erase, request, blocks of 256.
inline std::vector<Bytes> TransferFrames(uint8_t type, const Bytes& image, const std::string& tag,
                                         std::optional<uint16_t> crc = std::nullopt) {
  std::vector<Bytes> frames;
  frames.push_back(MakeFrame(0x20, {type}));
  // A given crc replaces the image's own CRC in the request frame, so the announced value can
  // differ from what the blocks hold.
  const uint16_t c = crc.value_or(link::Crc16(image.data(), static_cast<uint32_t>(image.size())));
  // The request payload is the type, the image size as 4 little-endian bytes, the CRC as 2
  // little-endian bytes, then the tag's bytes with no terminator.
  frames.push_back(MakeFrame(0x23, Cat({{type}, U32Le(static_cast<uint32_t>(image.size())), U16Le(c),
                                        Bytes(tag.begin(), tag.end())})));
  // Blocks are numbered from 1 with a big-endian 16-bit number, and the last block may be short. A
  // 600-byte image gives block 1 (bytes 0-255), block 2 (256-511) and block 3 (512-599, 88 bytes).
  // An empty image gives only the first two frames.
  for (size_t off = 0, block = 1; off < image.size(); off += 256, ++block) {
    Bytes payload{static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    payload.insert(payload.end(), image.begin() + static_cast<ptrdiff_t>(off),
                   image.begin() + static_cast<ptrdiff_t>(std::min(image.size(), off + 256)));
    frames.push_back(MakeFrame(0x24, payload));
  }
  return frames;
}

// Each byte is the top 8 bits of a linear congruential state that wraps modulo 2^32, so the same
// size and seed always give the same image.
inline Bytes TestImage(size_t size, uint32_t seed) {
  Bytes image(size);
  for (auto& b : image) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return image;
}

// The model in-process, started connected unless told otherwise.
inline ModelOptions Connected() {
  ModelOptions options;
  options.start = StartState::kConnected;
  return options;
}

struct ModelFixture {
  explicit ModelFixture(ModelOptions options = Connected()) : model(std::move(options)) {}

  // Sends one frame; returns its answer (nullopt when there is none).
  std::optional<Answer> Send(uint8_t code, const Bytes& payload) { return SendRaw(MakeFrame(code, payload)); }
  std::optional<Answer> SendRaw(const Bytes& bytes) {
    // out is cleared first so it holds only this call's reply. A copy is parsed so that out keeps
    // the raw bytes for a test to inspect; only the first complete frame is returned.
    out.clear();
    model.Receive(bytes.data(), bytes.size(), out);
    Bytes copy = out;
    return TakeFrame(copy);
  }
  uint8_t Status(uint8_t code, const Bytes& payload) {
    const std::optional<Answer> a = Send(code, payload);
    // 0xEE is what the fixture reports when no answer frame came back.
    return a ? a->status : 0xEE;
  }
  Bytes ReadFlash(uint32_t addr, uint16_t n) {
    // The payload is the address as 4 little-endian bytes and the count as 2. A missing answer or
    // a nonzero status gives an empty result.
    const std::optional<Answer> a = Send(0x2D, Cat({U32Le(addr), U16Le(n)}));
    return a && a->status == 0 ? a->data : Bytes{};
  }
  // Runs a whole transfer; returns the status of the last answer.
  uint8_t Program(uint8_t type, const Bytes& image, const std::string& tag, std::optional<uint16_t> crc = {}) {
    // Stays 0xEE if no frame is sent at all. Otherwise the loop stops at the first frame whose
    // answer is missing or nonzero, so no later block is sent after a refusal.
    uint8_t status = 0xEE;
    for (const Bytes& frame : TransferFrames(type, image, tag, crc)) {
      const std::optional<Answer> a = SendRaw(frame);
      status = a ? a->status : 0xEE;
      if (status != 0) break;
    }
    return status;
  }

  ChipModel model;
  Bytes out;
};

// A minimal host on the tool's end of the pty.
class PtyHost {
 public:
  explicit PtyHost(const std::string& path) {
    // Non-blocking, so Write and ReadUntil do their waiting with poll. On failure fd stays
    // negative and ok() reports it.
    fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    termios t{};
    tcgetattr(fd, &t);
    // Raw mode turns off echo and line processing, so frame bytes pass unchanged in both
    // directions.
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  ~PtyHost() {
    if (fd >= 0) close(fd);
  }
  // Copying is deleted because the destructor closes fd, and two copies would close it twice.
  PtyHost(const PtyHost&) = delete;
  PtyHost& operator=(const PtyHost&) = delete;

  bool ok() const { return fd >= 0; }
  bool SetRate(uint32_t rate) { return SetLineRate(fd, rate).ok(); }
  void Flush() {
    // Discards both the terminal's queued input and what was already read into received; hungUp is
    // left as it was.
    tcflush(fd, TCIFLUSH);
    received.clear();
  }

  bool Write(const Bytes& bytes) {
    size_t done = 0;
    // Loops over partial writes. On EAGAIN it waits up to one second for room and tries again; any
    // other error, or a write of zero bytes, gives false.
    while (done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 1000);
      } else {
        return false;
      }
    }
    return true;
  }

  // Reads into `received` until `done` holds or `timeoutMs` passes. False on
  // time-out; `hungUp` is set when the other end went away.
  template <class Done>
  bool ReadUntil(Done done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // done is tested before each read, so a condition already met returns true without touching
    // fd. The time left is recomputed on each pass, and a poll that times out or fails just loops
    // back to the deadline check.
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      uint8_t buffer[4096];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        received.insert(received.end(), buffer, buffer + n);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR) || (p.revents & POLLHUP) != 0) {
        hungUp = true;
        return false;
      }
    }
    return true;
  }

  std::optional<Answer> Command(uint8_t code, const Bytes& payload, int timeoutMs = 2000) {
    if (!Write(MakeFrame(code, payload))) return std::nullopt;
    std::optional<Answer> answer;
    // TakeFrame drops the bytes before the frame from received and leaves the bytes after it for
    // the next command. On time-out, answer stays nullopt.
    ReadUntil([&] { return (answer = TakeFrame(received)).has_value(); }, timeoutMs);
    return answer;
  }

  // Bursts until the sync answer, as the connection procedure does.
  bool Sync(int attempts = 40) {
    const Bytes sync(8, link::kSyncByte);
    for (int i = 0; i < attempts; ++i) {
      Write(Burst());
      // received is not cleared between attempts, so sync bytes split across two 50 ms waits still
      // match. On success it is cleared so the sync bytes are not taken as part of a frame.
      if (ReadUntil([&] { return std::search(received.begin(), received.end(), sync.begin(), sync.end()) != received.end(); },
                    50)) {
        received.clear();
        return true;
      }
    }
    return false;
  }

  bool Connect() {
    if (!Sync()) return false;
    // Success needs both a sync and an answer whose status is exactly 0x20.
    std::optional<Answer> a = Command(0x11, {0xFF, 0xFF, 0xFF, 0xFF});
    return a && a->status == 0x20;
  }

  // fd is -1 when open failed. hungUp, once set, is never cleared by this class.
  int fd = -1;
  Bytes received;
  bool hungUp = false;
};

}  // namespace corvel::sim::testing
