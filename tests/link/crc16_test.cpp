#include "link/crc16.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace corvel::link {
namespace {

uint16_t CrcOf(std::string_view text) {
  return Crc16(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

TEST(Crc16, CheckValues) {
  EXPECT_EQ(CrcOf("123456789"), 0x31C3);
  EXPECT_EQ(CrcOf("abc"), 0x9DD6);
  EXPECT_EQ(CrcOf(""), 0x0000);
  const uint8_t header[] = {0x12, 0x00, 0x01, 0x00};  // code, length, payload of a disconnect
  EXPECT_EQ(Crc16(header, 4), 0xC5FE);
}

// The definition a bit at a time, against which the table-driven CRC is held.
uint16_t BitwiseCrc(const uint8_t* data, size_t count) {
  uint32_t crc = 0;
  for (size_t i = 0; i < count; ++i) {
    crc ^= static_cast<uint32_t>(data[i]) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000u) != 0 ? ((crc << 1) ^ 0x1021u) & 0xFFFFu : crc << 1;
  }
  return static_cast<uint16_t>(crc);
}

// Every length up to a few eight-byte steps, from every alignment, so the
// steps of eight and the bytes left after them both meet every position.
TEST(Crc16, AgreesWithTheBitwiseDefinitionAtEveryLengthAndAlignment) {
  std::vector<uint8_t> bytes(64 + 8);
  uint32_t seed = 12345;
  for (uint8_t& b : bytes) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t length = 0; length <= 64; ++length) {
      ASSERT_EQ(Crc16(bytes.data() + offset, static_cast<uint32_t>(length)), BitwiseCrc(bytes.data() + offset, length))
          << "offset " << offset << " length " << length;
    }
  }
}

}  // namespace
}  // namespace corvel::link
