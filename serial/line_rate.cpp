#include "serial/line_rate.h"

#include "text/message.h"

namespace corvel::serial {
namespace {

// In per cent, so that the check stays in integers.
constexpr uint64_t kRateTolerancePercent = 2;

}  // namespace

bool RateAccepted(uint32_t asked, uint32_t reported) {
  const uint64_t difference = asked > reported ? asked - reported : reported - asked;
  return asked != 0 && difference * 100 <= uint64_t{asked} * kRateTolerancePercent;
}

std::string RateRefusedText(uint32_t asked, uint32_t reported) {
  return text::Format("请求的速率 {} 与设备报告的速率 {} 相差超过 {}%", asked, reported, kRateTolerancePercent);
}

}  // namespace corvel::serial
