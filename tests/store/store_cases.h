// What the tests of both engines share: a row with every field set and its
// comparison, and the table of number allocations every engine must give.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"

namespace corvel::store {

inline AttemptRow FullRow() {
  AttemptRow row;
  row.time = "2026-12-10T17:45:51.123Z";
  row.station = "line-1";
  row.port = "/dev/ttyUSB0";
  row.recipe = "sensor-v2";
  row.recipeSha256 = std::string(64, 'a');
  row.chipSerial = 0xDEADBEEF;
  row.chipId = 0x00012345;
  row.bootVersion = "V1.2";
  row.attempt = 2;
  row.result = "ok";
  row.steps = {{"connect", "ok", 1.25}, {"app", "ok", 3.5}};
  row.images = {{"app", 20480, 0xBEEF}};
  row.number = 9000000000ULL;
  row.seconds = 4.75;
  row.toolVersion = "1.3.0";
  return row;
}

inline void ExpectSameRow(const AttemptRow& got, const AttemptRow& want) {
  EXPECT_EQ(got.time, want.time);
  EXPECT_EQ(got.station, want.station);
  EXPECT_EQ(got.port, want.port);
  EXPECT_EQ(got.recipe, want.recipe);
  EXPECT_EQ(got.recipeSha256, want.recipeSha256);
  EXPECT_EQ(got.chipSerial, want.chipSerial);
  EXPECT_EQ(got.chipId, want.chipId);
  EXPECT_EQ(got.bootVersion, want.bootVersion);
  EXPECT_EQ(got.attempt, want.attempt);
  EXPECT_EQ(got.result, want.result);
  ASSERT_EQ(got.steps.size(), want.steps.size());
  for (size_t i = 0; i < want.steps.size(); ++i) {
    EXPECT_EQ(got.steps[i].name, want.steps[i].name);
    EXPECT_EQ(got.steps[i].status, want.steps[i].status);
    EXPECT_DOUBLE_EQ(got.steps[i].seconds, want.steps[i].seconds);
  }
  ASSERT_EQ(got.images.size(), want.images.size());
  for (size_t i = 0; i < want.images.size(); ++i) {
    EXPECT_EQ(got.images[i].kind, want.images[i].kind);
    EXPECT_EQ(got.images[i].length, want.images[i].length);
    EXPECT_EQ(got.images[i].crc, want.images[i].crc);
  }
  EXPECT_EQ(got.number, want.number);
  EXPECT_DOUBLE_EQ(got.seconds, want.seconds);
  EXPECT_EQ(got.toolVersion, want.toolVersion);
}

// One allocation after the ones before it, in one series unless it names
// another place.
struct Allocation {
  uint32_t chip;
  uint64_t first;
  std::optional<uint64_t> last;
  const char* place = "0x7A000:4";
};

struct AllocationCase {
  const char* name;
  std::vector<Allocation> before;
  Allocation now;
  NumberGrant::Kind kind;
  uint64_t number;
  bool again;
};

inline const AllocationCase kAllocations[] = {
    {"FirstOfTheSeries", {}, {1, 1000, 1999}, NumberGrant::Kind::kGiven, 1000, false},
    {"NextAfterTheLargest", {{1, 1000, 1999}, {2, 1000, 1999}}, {3, 1000, 1999}, NumberGrant::Kind::kGiven, 1002,
     false},
    {"TheSameChipAgain", {{1, 1000, 1999}, {2, 1000, 1999}}, {1, 1000, 1999}, NumberGrant::Kind::kGiven, 1000, true},
    {"LastIsGiven", {{1, 1000, 1001}}, {2, 1000, 1001}, NumberGrant::Kind::kGiven, 1001, false},
    {"ExhaustedPastLast", {{1, 1000, 1001}, {2, 1000, 1001}}, {3, 1000, 1001}, NumberGrant::Kind::kExhausted, 0,
     false},
    // A chip already numbered keeps its number even once the series is full.
    {"NumberedChipWhenExhausted", {{1, 1000, 1000}}, {1, 1000, 1000}, NumberGrant::Kind::kGiven, 1000, true},
    {"FirstLargerThanTheGivenOnes", {{1, 5, std::nullopt}, {2, 5, std::nullopt}}, {3, 100, std::nullopt},
     NumberGrant::Kind::kGiven, 100, false},
    {"FirstSmallerThanTheGivenOnes", {{1, 100, std::nullopt}}, {2, 5, std::nullopt}, NumberGrant::Kind::kGiven, 101,
     false},
    {"AnotherPlaceIsAnotherSeries", {{1, 1000, 1999}, {2, 1000, 1999}}, {3, 1000, 1999, "otp2:0x10:4"},
     NumberGrant::Kind::kGiven, 1000, false},
    {"LargestBigint", {}, {1, 9223372036854775807ULL, std::nullopt}, NumberGrant::Kind::kGiven,
     9223372036854775807ULL, false},
    {"NothingPastTheLargestBigint", {{1, 9223372036854775807ULL, std::nullopt}}, {2, 0, std::nullopt},
     NumberGrant::Kind::kExhausted, 0, false},
};

// Runs one allocation case on `store`, which holds no numbers yet.
inline void CheckAllocation(Store& store, const AllocationCase& c) {
  for (const Allocation& a : c.before) {
    const auto grant = store.AllocateNumber({"sensor-v2", a.place}, a.chip, a.first, a.last);
    ASSERT_TRUE(grant) << grant.error().text;
    ASSERT_EQ(grant->kind, NumberGrant::Kind::kGiven);
  }
  const auto grant = store.AllocateNumber({"sensor-v2", c.now.place}, c.now.chip, c.now.first, c.now.last);
  ASSERT_TRUE(grant) << grant.error().text;
  EXPECT_EQ(grant->kind, c.kind);
  if (c.kind == NumberGrant::Kind::kGiven) {
    EXPECT_EQ(grant->number, c.number);
    EXPECT_EQ(grant->again, c.again);
  }
}

}  // namespace corvel::store
