// What a soak checks a station against: for every board visit (a board
// seated until it is taken out), what the simulated chip really holds, and a
// fault drawn for the visit from a seed, so a run can be repeated exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace corvel::sim {

// A stretch of flash reported at the end of every visit.
struct TruthRegion {
  uint32_t addr = 0;
  uint32_t length = 0;
};

// Up to this length a region is reported as its bytes in hex; longer ones by
// their SHA-256.
inline constexpr uint32_t kTruthHexLimit = 64;

// At each newly seated board visit, with a chance of `percent` in a hundred,
// one once-fault is armed for that visit.
struct FaultPlan {
  uint64_t seed = 0;
  uint32_t percent = 0;  // 0..100
  bool vanish = false;   // vanish is drawn too: only where the adapter comes back
};

enum class PlannedFault { kNone, kNoise, kFalseStart, kNakBlock, kSilentBlock, kSilent, kStuckBit, kVanish };
inline constexpr int kPlannedFaultKinds = 7;  // without kNone

std::string_view PlannedFaultName(PlannedFault fault);

// "SEED:PERCENT" and "ADDR:LEN"; numbers decimal or 0x-prefixed hexadecimal.
Result<FaultPlan> ParseFaultPlan(std::string_view text);
Result<TruthRegion> ParseTruthRegion(std::string_view text);

// The draw of one visit, reproducible from the seed, the serial number and the
// visit number. `available` has bit k set for each PlannedFault k that may be
// armed (a kind already given as a fault, or without what it needs, is not).
struct VisitDraw {
  PlannedFault fault = PlannedFault::kNone;
  uint64_t value = 0;  // a random number the fault's parameters are taken from
};
VisitDraw DrawVisitFault(const FaultPlan& plan, uint32_t serial, uint32_t visit, uint32_t available);

// Appends `count` bytes as lowercase hex.
void AppendLowerHex(std::string& out, const uint8_t* bytes, size_t count);

}  // namespace corvel::sim
