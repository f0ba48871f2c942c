/*
 * Keeps one stage text per port and a background thread that redraws the whole block, under the
 * lock shared with other console writers. Setters mark the block dirty and wake the thread. The
 * thread waits until 100 ms after its last draw, so a burst of changes becomes one redraw.
 * EraseLocked lets other writers clear the block before they write, and Stop ends the thread and
 * erases the block for good.
 */
#include "cli/status_lines.h"

#include <algorithm>

namespace corvel::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

StatusLines::StatusLines(std::FILE* stream, std::mutex& lock, std::vector<std::string> names)
    : stream_(stream), lock_(lock), names_(std::move(names)), stages_(names_.size()) {
  for (const std::string& name : names_) nameWidth_ = std::max(nameWidth_, name.size());
  // Started after names_, stages_ and nameWidth_ are set, because Run reads them right away.
  thread_ = std::thread([this] { Run(); });
}

StatusLines::~StatusLines() { Stop(); }

void StatusLines::SetStage(size_t port, std::string stage) {
  const std::lock_guard<std::mutex> lock(lock_);
  if (stages_[port] == stage) return;
  stages_[port] = std::move(stage);
  dirty_ = true;
  changed_.notify_one();
}

void StatusLines::SetProgress(size_t port, const std::string& command, uint32_t sent, uint32_t total) {
  if (total == 0) return;
  // Clamped so an overshoot shows 100%; for example, 300 of 1200 bytes gives 25%.
  const auto percent = static_cast<unsigned>(100.0 * std::min(sent, total) / total);
  SetStage(port, text::Format("{} {}%", command, percent));
}

void StatusLines::Stop() {
  {
    const std::lock_guard<std::mutex> lock(lock_);
    if (stopping_) return;
    stopping_ = true;
    changed_.notify_one();
  }
  thread_.join();
  const std::lock_guard<std::mutex> lock(lock_);
  EraseLocked();
}

void StatusLines::Run() {
  std::unique_lock<std::mutex> lock(lock_);
  while (!stopping_) {
    changed_.wait(lock, [this] { return dirty_ || stopping_; });
    if (stopping_) break;
    // At most ten redraws a second: changes meanwhile wait for the next.
    const auto due = lastDraw_ + kRedrawInterval;
    // Returns true only when Stop arrives during the wait. Otherwise the wait ends at the due time
    // and the block is drawn with every change made meanwhile.
    if (changed_.wait_until(lock, due, [this] { return stopping_; })) break;
    DrawLocked();
  }
}

void StatusLines::Put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream_); }

void StatusLines::EraseLocked() {
  if (drawnLines_ == 0) return;
  // Up to the block's first line, then clear to the end of the screen.
  Put(text::Format("\r\x1b[{}A\x1b[J", drawnLines_));
  std::fflush(stream_);
  drawnLines_ = 0;
  dirty_ = true;
  changed_.notify_one();
}

void StatusLines::DrawLocked() {
  std::string block;
  if (drawnLines_ > 0) text::FormatTo(block, "\r\x1b[{}A\x1b[J", drawnLines_);
  for (size_t i = 0; i < names_.size(); ++i) {
    // The names padded to the longest, so that the stages line up.
    text::FormatTo(block, "{}{}  {}\n", names_[i], std::string(nameWidth_ - names_[i].size(), ' '), stages_[i]);
  }
  Put(block);
  std::fflush(stream_);
  drawnLines_ = names_.size();
  dirty_ = false;
  lastDraw_ = std::chrono::steady_clock::now();
}

}  // namespace corvel::cli
