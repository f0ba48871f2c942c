/*
 * Tests PortHost's wait loop against a pseudo-terminal whose far end the test drives, directly or
 * from a second thread. The fixture opens the terminal at 115200 and links PortHost and link::Link
 * to each other. Bytes arriving on the port reach the link while host.WaitUntil or Link.Transact
 * is waiting. The tests check how quickly and how often a wait wakes, where its handlers run and
 * what happens when the port fails.
 */
#include "host/port_host.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/fake_host.h"
#include "tests/support/pty_pair.h"

namespace corvel::host {
namespace {

using testing::Bytes;
using testing::MakeFrame;
using testing::MakeResponse;
using testing::PtyPair;
using testing::RecordingSink;

class PortHostTest : public ::testing::Test {
 protected:
  // log needs sink, and link needs host and log. The members' declaration order below is therefore
  // the order they must be built in.
  PortHostTest() : log(sink), link(host, log) {}

  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    host.SetLink(&link);
    ASSERT_TRUE(host.OpenPort(pty.path(), 115200));
  }

  // Puts the link straight into framed mode, so the tests need no handshake.
  void EnterFramedMode() { testing::EnterReceiverState(link, link::ReceiverState::kFramed); }

  PtyPair pty;
  RecordingSink sink;
  log::Log log;
  PortHost host;
  link::Link link;
};

// Two answers arrive in one write. Transact must return the first one at once, and after a further
// 100 ms of waiting, the held answer must still be the first frame.
TEST_F(PortHostTest, AnswerEndsTheWaitAtOnceAndAFrameAfterItDoesNotReplaceIt) {
  EnterFramedMode();
  const Bytes command = MakeFrame(0x13, {0x00});
  // The far end answers with two frames in one write: the first is the answer,
  // and the second cannot overwrite it.
  std::thread chip([&] {
    EXPECT_EQ(pty.Read(command.size()), command);
    Bytes both = MakeResponse(0x13, 0x00, {0x01, 0x02});
    const Bytes second = MakeResponse(0x15, 0x00, {0xAA, 0xBB, 0xCC, 0xDD});
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_TRUE(pty.Write(both.data(), both.size()));
  });
  const auto start = std::chrono::steady_clock::now();
  const uint8_t payload = 0;
  const auto answer = link.Transact(0x13, &payload, 1);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 0x00);
  // The wait is well under the 4 s limit, so it ended because the answer arrived, not on timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));  // limit is 4 s
  EXPECT_EQ(answer->code, 0x13);
  EXPECT_EQ(answer->data[0], 0x01);
  EXPECT_EQ(answer->data[1], 0x02);
  chip.join();

  host.WaitUntil(host.NowMicros() + 100000);
  const auto held = link.Await(0);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->code, 0x13);
}

// ru_nvcsw counts the voluntary context switches of the calling thread only, that is, how often it
// blocked.
long WaitsOfThisThread() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// A flash read at 115200 arrives a dozen bytes a millisecond. The wait reads
// it in a few large pieces instead of waking for each dozen, and the answer
// is whole.
TEST_F(PortHostTest, ALongAnswerAtTheLinesPaceIsReadInAFewPieces) {
  EnterFramedMode();
  const Bytes command = MakeFrame(0x15, {0x00});
  Bytes data(1000);
  // i * 7 truncated to a byte keeps the data varied, so any misplaced piece shows up.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  const Bytes answer = MakeResponse(0x15, 0x00, data);
  constexpr size_t kPiece = 11;  // what 115200 baud brings in a millisecond
  // Rounds up. The 1000 data bytes alone give 1000 / 11 → 91 pieces, so fewer than 22 waits are
  // allowed.
  const size_t pieces = (answer.size() + kPiece - 1) / kPiece;
  std::thread chip([&] {
    EXPECT_EQ(pty.Read(command.size()), command);
    auto next = std::chrono::steady_clock::now();
    for (size_t at = 0; at < answer.size(); at += kPiece) {
      // Advancing next by fixed steps keeps the 1 ms pace, whatever each write costs.
      std::this_thread::sleep_until(next += std::chrono::milliseconds(1));
      EXPECT_TRUE(pty.Write(answer.data() + at, std::min(kPiece, answer.size() - at)));
    }
  });
  const long waitsBefore = WaitsOfThisThread();
  const uint8_t payload = 0;
  const auto got = link.Transact(0x15, &payload, 1, data.size());
  const long waits = WaitsOfThisThread() - waitsBefore;
  chip.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(Bytes(got->data.begin(), got->data.begin() + got->length), data);
  EXPECT_LT(waits, static_cast<long>(pieces / 4)) << pieces << " pieces";
}

TEST_F(PortHostTest, TextModeBytesBecomeConsoleText) {
  ASSERT_TRUE(pty.Write("boot> hello\r\n"));
  // Waits until all 13 bytes of "boot> hello\r\n" are pending, or until 5 s have passed.
  const uint64_t deadline = host.NowMicros() + 5000000;
  while (log.PendingTextSize() < 13 && host.NowMicros() < deadline) host.WaitUntil(deadline);
  log.FlushReceivedText();
  EXPECT_EQ(sink.text(), "boot> hello\r\n");
  EXPECT_FALSE(pty.MasterHasInput());  // nothing was sent
}

// PostInterrupt is called from another thread, but the handler must run inside WaitUntil on the
// test's own thread. Returning well before 5 s shows that the 10 s waits were woken early.
TEST_F(PortHostTest, InterruptWakesTheWaitAndItsHandlerRunsOnTheOwnerThread) {
  std::thread::id ranOn;
  host.SetInterruptHandler([&] { ranOn = std::this_thread::get_id(); });
  std::thread other([&] { host.PostInterrupt(); });
  const auto start = std::chrono::steady_clock::now();
  while (ranOn == std::thread::id{} && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    host.WaitUntil(host.NowMicros() + 10000000);
  }
  other.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(PortHostTest, LostPortEndsTheWait) {
  EnterFramedMode();
  // Closing the master end loses the port. Transact must fail within 2 s, and the host must record
  // a reason.
  pty.CloseMaster();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(link.Transact(0x13, nullptr, 0));
  EXPECT_TRUE(host.PortLost());
  EXPECT_FALSE(host.LostReason().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(PortHostTest, ConfigurationErrorsReachTheHandler) {
  std::vector<std::string> errors;
  host.SetPortErrorHandler([&](const std::string& text) { errors.push_back(text); });
  // A rate of 0 must fail, and the handler must receive exactly one message naming the TCSETS2
  // call.
  EXPECT_FALSE(host.SetBaudRate(0).ok());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("TCSETS2"), std::string::npos);
}

// User plus system time of the whole process, so the other thread's work counts too.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Time is what this test is about: an open port with nothing arriving keeps
// both threads blocked.
TEST_F(PortHostTest, IdlePortCostsNoCpu) {
  const double cpuBefore = CpuSeconds();
  // For 500 ms nothing arrives. At most two returns from WaitUntil and under 50 ms of processor
  // time show that it blocks instead of polling.
  const uint64_t end = host.NowMicros() + 500000;
  int wakeUps = 0;
  while (host.NowMicros() < end) {
    host.WaitUntil(end);
    ++wakeUps;
  }
  EXPECT_LE(wakeUps, 2);
  EXPECT_LT(CpuSeconds() - cpuBefore, 0.05);
}

}  // namespace
}  // namespace corvel::host
