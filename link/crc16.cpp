#include "link/crc16.h"

#include <array>

namespace corvel::link {
namespace {

// A byte at a time from a 512-byte table: every block sent passes through
// here, so with 16 ports at 1 Mbaud the CRC is a visible part of the tool's CPU.
constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000u) != 0 ? (crc << 1) ^ 0x1021u : crc << 1;
    table[byte] = static_cast<uint16_t>(crc);
  }
  return table;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

}  // namespace

uint16_t Crc16(const uint8_t* data, uint32_t count) {
  uint32_t crc = 0;
  for (uint32_t i = 0; i < count; ++i) crc = ((crc << 8) ^ kTable[((crc >> 8) ^ data[i]) & 0xFFu]) & 0xFFFFu;
  return static_cast<uint16_t>(crc);
}

}  // namespace corvel::link
