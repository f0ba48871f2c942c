/*
 * Draws a one-line transfer bar on stderr, and only when stderr is a terminal. The bar is redrawn
 * in place after a carriage return, at most every 100 ms, until the image's last byte is sent. A
 * position of 0 starts a new image and restarts its timer.
 */
#include "cli/progress_bar.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/terminal.h"
#include "text/message.h"

namespace corvel::cli {

ProgressBar::ProgressBar() : enabled_(IsTerminal(stderr)) {}

void ProgressBar::Update(int position, uint32_t bytesSent, uint32_t total) {
  if (!enabled_ || total == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (position == 0) {  // a new image
    if (drawing_) std::fputc('\n', stderr);
    drawing_ = false;
    finished_ = false;
    start_ = now;
    lastDraw_ = {};
  }
  // The last block's repeats after the bar was ended.
  if (finished_) return;
  const bool done = bytesSent >= total;
  // The final update always draws, so the bar reaches 100% even when it comes within 100 ms of the
  // last draw.
  if (!done && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;

  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? bytesSent / seconds : 0;
  const double left = rate > 0 ? (total - bytesSent) / rate : 0;
  // For example, 512 of 2048 bytes is 25%, which fills 25*30/100 = 7 of the 30 cells.
  const int percent = static_cast<int>(100.0 * bytesSent / total);
  constexpr int kWidth = 30;
  const int filled = std::min(kWidth, percent * kWidth / 100);
  const std::string bar = std::string(filled, '#') + std::string(kWidth - filled, '.');
  const std::string line =
      text::Format("\r[{}] {:3}% {}/{} B {:.1f} KB/s {:3.0f}s left ", bar, percent, bytesSent, total, rate / 1000, left);
  std::fwrite(line.data(), 1, line.size(), stderr);
  drawing_ = !done;
  if (done) {
    std::fputc('\n', stderr);
    finished_ = true;
  }
  std::fflush(stderr);
}

}  // namespace corvel::cli
