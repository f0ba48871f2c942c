/*
 * Plans faults for a simulated board. It parses a SEED:PERCENT fault plan and an ADDR:LEN truth
 * region, and it names each fault kind. Each visit's fault is drawn by mixing the seed, the board
 * serial and the visit number, so the same three inputs always give the same draw.
 */
#include "sim/board_visit.h"

#include "sim/faults.h"
#include "text/message.h"

namespace corvel::sim {

namespace {

// SplitMix64's step: every input bit reaches every output bit, so seeds,
// serial numbers and visits that differ by one draw unrelated faults.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

}  // namespace

// Any value not listed here, like kNone, is named "none".
std::string_view PlannedFaultName(PlannedFault fault) {
  switch (fault) {
    case PlannedFault::kNoise: return "noise";
    case PlannedFault::kFalseStart: return "false-start";
    case PlannedFault::kNakBlock: return "nak-block";
    case PlannedFault::kSilentBlock: return "silent-block";
    case PlannedFault::kSilent: return "silent";
    case PlannedFault::kStuckBit: return "stuck-bit";
    case PlannedFault::kVanish: return "vanish";
    case PlannedFault::kNone: break;
  }
  return "none";
}

Result<FaultPlan> ParseFaultPlan(std::string_view text) {
  const size_t colon = text.find(':');
  FaultPlan plan;
  uint64_t percent = 0;
  // The seed may use the full 64-bit range, and the percent only 0..100. For example, "7:25" gives
  // seed 7 and percent 25.
  if (colon == std::string_view::npos || !ParseNumber(text.substr(0, colon), UINT64_MAX, plan.seed) ||
      !ParseNumber(text.substr(colon + 1), 100, percent)) {
    return MakeError(ErrorKind::kBadInput,
                     text::Format("bad fault plan \"{}\": expected SEED:PERCENT, PERCENT 0..100", text));
  }
  plan.percent = static_cast<uint32_t>(percent);
  return plan;
}

Result<TruthRegion> ParseTruthRegion(std::string_view text) {
  const size_t colon = text.find(':');
  uint64_t addr = 0;
  uint64_t length = 0;
  // The sum is done in 64 bits, so it cannot wrap, and the region must end by 2^32: 0xFFFFFFF0:16
  // passes and 0xFFFFFFF0:17 is refused.
  if (colon == std::string_view::npos || !ParseNumber(text.substr(0, colon), UINT32_MAX, addr) ||
      !ParseNumber(text.substr(colon + 1), UINT32_MAX, length) || length == 0 ||
      addr + length > (uint64_t{1} << 32)) {
    return MakeError(ErrorKind::kBadInput,
                     text::Format("bad truth region \"{}\": expected ADDR:LEN, LEN at least 1", text));
  }
  return TruthRegion{static_cast<uint32_t>(addr), static_cast<uint32_t>(length)};
}

VisitDraw DrawVisitFault(const FaultPlan& plan, uint32_t serial, uint32_t visit, uint32_t available) {
  uint64_t state = Mix(Mix(Mix(plan.seed) ^ serial) ^ visit);
  const auto next = [&state] { return state = Mix(state); };
  VisitDraw draw;
  // next() % 100 lies in 0..99, so percent 0 never draws a fault and percent 100 always does.
  if (next() % 100 >= plan.percent) return draw;
  PlannedFault kinds[kPlannedFaultKinds];
  uint32_t count = 0;
  // Bit k of available allows kind k; bit 0 is never looked at.
  for (int k = 1; k <= kPlannedFaultKinds; ++k) {
    if ((available >> k & 1u) != 0) kinds[count++] = static_cast<PlannedFault>(k);
  }
  if (count == 0) return draw;
  draw.fault = kinds[next() % count];
  // A further draw, left for the chosen fault to use.
  draw.value = next();
  return draw;
}

void AppendLowerHex(std::string& out, const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    // The high nibble goes first, so 0x3A appends "3a".
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
}

}  // namespace corvel::sim
