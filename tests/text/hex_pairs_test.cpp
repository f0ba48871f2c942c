/*
 * Checks the hex-pair readers. CollectKeptCharacters drops spaces, CR, LF and tabs, and refuses
 * input whose kept characters exceed a limit. DecodeHexPairs converts each two characters into one
 * byte. ParseHexPairFile applies the limit first, then decodes, and reports input over the limit
 * as a bad-input error worded by the caller's text.
 */
#include "text/hex_pairs.h"

#include <gtest/gtest.h>

namespace corvel::text {
namespace {

TEST(CollectKeptCharacters, DropsOnlyBlankCrLfTab) {
  // Vertical tab and form feed are kept, so the result is "012\v3\f"; only space, CR, LF and tab
  // count as layout here.
  EXPECT_EQ(CollectKeptCharacters("0 1\r\n\t2\v3\f", 100), std::optional<std::string>("012\v3\f"));
  EXPECT_EQ(CollectKeptCharacters("", 100), std::optional<std::string>(""));
}

TEST(CollectKeptCharacters, RefusesMoreThanTheLimitButCountsOnlyKeptOnes) {
  EXPECT_EQ(CollectKeptCharacters("abcd", 4), std::optional<std::string>("abcd"));
  // Twelve characters go in, but only the four letters count toward the limit of 4, so the input
  // fits.
  EXPECT_EQ(CollectKeptCharacters("a b c d \r\n\r\n", 4), std::optional<std::string>("abcd"));
  EXPECT_EQ(CollectKeptCharacters("abcde", 4), std::nullopt);
}

TEST(DecodeHexPairs, ReadsEachPairAsAHexNumber) {
  // Each pair is converted on its own and cut to its low 8 bits. The conversion stops at the first
  // character it cannot read, so "G1" gives 0 and "1G" gives 1.
  const std::pair<std::string, std::vector<uint8_t>> cases[] = {
      {"", {}},
      {"0102A0FF", {0x01, 0x02, 0xA0, 0xFF}},
      {"a0ff", {0xA0, 0xFF}},
      {"ABC", {0xAB}},  // odd last character dropped
      {"G1", {0x00}},
      {"1G", {0x01}},
      {"-1", {0xFF}},  // the sign negates: 0xFFFFFFFF, low 8 bits
      {"+1", {0x01}},
      {"0x", {0x00}},
      {"\v1", {0x01}},  // white space other than layout is skipped by the conversion
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(DecodeHexPairs(in), out) << "\"" << in << "\"";
}

TEST(ParseHexPairFile, TheLimitCountsKeptCharactersAndRefusesWithTheCallersWords) {
  // The {} in the caller's text is filled with the limit, which gives "more than 4 characters".
  const HexPairFileLimit limit = {4, "more than {} characters"};
  const std::pair<std::string, std::vector<uint8_t>> fits[] = {
      {"", {}},
      {"A0ff", {0xA0, 0xFF}},
      {" A 0\r\nf f\t", {0xA0, 0xFF}},
  };
  for (const auto& [in, out] : fits) {
    auto bytes = ParseHexPairFile(in, limit);
    ASSERT_TRUE(bytes.ok()) << "\"" << in << "\"";
    EXPECT_EQ(*bytes, out) << "\"" << in << "\"";
  }
  // Five kept characters against a limit of 4 are refused, even though the first four would
  // decode.
  auto over = ParseHexPairFile("A0ff0", limit);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, ErrorKind::kBadInput);
  EXPECT_EQ(over.error().text, "more than 4 characters");
}

}  // namespace
}  // namespace corvel::text
