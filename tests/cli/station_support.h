// What the station's end-to-end tests share: boards seated in turn on a
// simulated port, the number a board's flash holds, and reading a running
// tool's stdout until something shows.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "tests/support/sim_chip.h"
#include "tests/support/tool_process.h"

namespace corvel::testing {

inline constexpr uint32_t kNumberAddr = 0x70000;  // in the factory layout's free region

// Boards seated in turn on one simulated port; the last one stays.
inline sim::ModelOptions Boards(std::vector<uint32_t> serials) {
  sim::ModelOptions model;
  model.boards = std::move(serials);
  return model;
}

// The board number in a board's flash, as the sim kept it (none when erased).
inline std::optional<uint32_t> NumberOnBoard(SimChip& chip, uint32_t serial) {
  return chip.server.WithModel([serial](sim::ChipModel& model) -> std::optional<uint32_t> {
    const sim::ChipMemory* memory = model.BoardMemory(serial);
    if (memory == nullptr) return std::nullopt;
    const uint32_t word = ReadLe32(memory->flash.data() + kNumberAddr);
    if (word == 0xFFFFFFFF) return std::nullopt;
    return word;
  });
}

inline size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Reads the tool's stdout until `done` holds, the tool ends or `seconds` pass.
template <class Done>
bool ReadUntil(Tool& tool, Done done, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done(tool.out()) && std::chrono::steady_clock::now() < deadline && tool.Running()) tool.ReadOut(100);
  tool.ReadOut(0);
  return done(tool.out());
}

}  // namespace corvel::testing
