// Large HEX files as the usual tool chain writes them, read back byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "program/hex_reader.h"
#include "tests/support/temp_dir.h"

namespace corvel::program {
namespace {

// Each test gets its own temporary folder through folder_, where the binary and HEX files are
// written.
class HexFromObjcopy : public ::testing::Test {
 protected:
  // Writes `size` bytes of a fixed pattern and converts them with objcopy,
  // placed at `address`. Returns the HEX file's path.
  std::string MakeHex(size_t size, uint32_t address, std::vector<uint8_t>& bytes) {
    bytes.resize(size);
    // Seeding with the size gives images of different sizes different bytes; each step keeps the
    // state's top byte.
    uint32_t state = 0x12345678u + static_cast<uint32_t>(size);
    for (auto& b : bytes) {
      state = state * 1103515245u + 12345u;
      b = static_cast<uint8_t>(state >> 24);
    }
    const std::string bin = folder_.Write("image.bin", std::string(bytes.begin(), bytes.end()));
    const std::string hex = folder_.Path("image.hex");
    // -I binary reads raw bytes, --change-addresses places them at address, and the single quotes
    // keep each path one shell word.
    const std::string command = std::string(CORVEL_OBJCOPY) + " -I binary -O ihex --change-addresses " +
                                std::to_string(address) + " '" + bin + "' '" + hex + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return hex;
  }

  testing::TempDir folder_;
};

TEST_F(HexFromObjcopy, BelowOneMiBWithSegmentRecords) {
  std::vector<uint8_t> bytes;
  const std::string path = MakeHex(900 * 1024, 0, bytes);
  // Intel HEX record type 02 is an extended segment address record, so its presence shows the
  // reader is fed segment addressing.
  ASSERT_NE(testing::ReadAll(path).find(":02000002"), std::string::npos) << "expected segment address records";
  auto image = ReadHexImageFile(path);
  ASSERT_TRUE(image.ok()) << image.error().text;
  EXPECT_TRUE(image->data == bytes);
}

TEST_F(HexFromObjcopy, AboveSixtyFourKiBWithLinearRecords) {
  std::vector<uint8_t> bytes;
  const std::string path = MakeHex(300 * 1024, 0x08000000, bytes);
  // Type 04 records carry the upper 16 bits of a linear address, which data at 0x08000000 needs.
  ASSERT_NE(testing::ReadAll(path).find(":02000004"), std::string::npos) << "expected linear address records";
  auto image = ReadHexImageFile(path);
  ASSERT_TRUE(image.ok()) << image.error().text;
  EXPECT_TRUE(image->data == bytes);
}

TEST_F(HexFromObjcopy, OneMiBIsTheLimit) {
  std::vector<uint8_t> bytes;
  auto image = ReadHexImageFile(MakeHex(kMaxImageSpan, 0x08000000, bytes));
  ASSERT_TRUE(image.ok()) << image.error().text;
  EXPECT_TRUE(image->data == bytes);

  // One byte past kMaxImageSpan is refused, and the error must contain the expected text.
  auto tooLarge = ReadHexImageFile(MakeHex(kMaxImageSpan + 1, 0x08000000, bytes));
  ASSERT_FALSE(tooLarge.ok());
  EXPECT_NE(tooLarge.error().text.find("数据地址跨度超过1MB"), std::string::npos) << tooLarge.error().text;
}

TEST_F(HexFromObjcopy, OneBadChecksumRefusesTheFile) {
  std::vector<uint8_t> bytes;
  const std::string path = MakeHex(4096, 0, bytes);
  std::string text = testing::ReadAll(path);
  // Flip one data digit of the tenth record; its checksum no longer matches.
  size_t pos = 0;
  // Ten finds from the first record's colon stop on the eleventh record, the line the error names.
  for (int record = 0; record < 10; ++record) pos = text.find(':', pos + 1);
  // Index 9 after the colon is the first data digit, past two length, four address and two type
  // digits.
  text[pos + 9] = text[pos + 9] == '0' ? '1' : '0';
  // The edited text is parsed directly rather than through a file.
  auto image = ReadHexImage(text);
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error().text, "第11行: 校验和错误");
}

TEST(ReadHexImageFile, NamesAMissingFile) {
  auto image = ReadHexImageFile("/nonexistent/corvel/app.hex");
  ASSERT_FALSE(image.ok());
  EXPECT_NE(image.error().text.find("/nonexistent/corvel/app.hex"), std::string::npos);
}

}  // namespace
}  // namespace corvel::program
