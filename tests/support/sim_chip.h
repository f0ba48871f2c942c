// A simulated chip on a pseudo-terminal for one test, and the line splitting
// the end-to-end tests compare stdout with.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/pty_server.h"

namespace corvel::testing {

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Answers as fast as it can unless paced.
struct SimChip {
  explicit SimChip(sim::ModelOptions model = {}, bool pace = false) {
    sim::SimOptions options;
    options.model = std::move(model);
    options.pace = pace;
    auto started = server.Start(options);
    EXPECT_TRUE(started);
    if (started) path = *started;
  }
  ~SimChip() { (void)server.Stop(); }
  SimChip(const SimChip&) = delete;
  SimChip& operator=(const SimChip&) = delete;

  uint64_t FramesReceived() {
    return server.WithModel([](sim::ChipModel& m) { return m.FramesReceived(); });
  }
  uint64_t BytesReceived() {
    return server.WithModel([](sim::ChipModel& m) { return m.BytesReceived(); });
  }
  // The chip reads what the tool wrote in its own time, after the tool may
  // have ended: true once it has taken in the tool's disconnect.
  bool TookDisconnect(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (server.WithModel([](sim::ChipModel& m) { return m.state(); }) != sim::StartState::kConsole) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  sim::PtyServer server;
  std::string path;
};

}  // namespace corvel::testing
