#include "link/crc16.h"

#include <array>
#include <cstddef>

namespace corvel::link {
namespace {

// Eight bytes at a time ("slicing by eight"): kTables[k][b] is what byte b
// followed by k zero bytes adds to the CRC. Every block sent and every image
// passes through here, so with 16 ports at 1 Mbaud a byte-at-a-time CRC is a
// visible part of the tool's CPU.
using Tables = std::array<std::array<uint16_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables tables{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000u) != 0 ? (crc << 1) ^ 0x1021u : crc << 1;
    tables[0][byte] = static_cast<uint16_t>(crc);
  }
  for (size_t k = 1; k < tables.size(); ++k) {
    for (uint32_t byte = 0; byte < 256; ++byte) {
      const uint32_t before = tables[k - 1][byte];
      tables[k][byte] = static_cast<uint16_t>((before << 8) ^ tables[0][before >> 8]);
    }
  }
  return tables;
}

constexpr Tables kTables = MakeTables();

}  // namespace

uint16_t Crc16(const uint8_t* data, uint32_t count) {
  uint32_t crc = 0;
  for (; count >= 8; data += 8, count -= 8) {
    const uint32_t head = crc ^ (static_cast<uint32_t>(data[0]) << 8 | data[1]);
    crc = kTables[7][head >> 8] ^ kTables[6][head & 0xFFu] ^ kTables[5][data[2]] ^ kTables[4][data[3]] ^
          kTables[3][data[4]] ^ kTables[2][data[5]] ^ kTables[1][data[6]] ^ kTables[0][data[7]];
  }
  for (; count > 0; ++data, --count) crc = ((crc << 8) ^ kTables[0][((crc >> 8) ^ *data) & 0xFFu]) & 0xFFFFu;
  return static_cast<uint16_t>(crc);
}

}  // namespace corvel::link
