/*
 * Keeps series numbers within what a signed 64-bit column holds, and picks the next number after
 * the largest one given so far.
 */
#include "store/series.h"

#include <algorithm>
#include <limits>

#include "text/message.h"

namespace corvel::store {

namespace {

constexpr uint64_t kLargestNumber = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

}  // namespace

Result<uint64_t> SeriesEnd(uint64_t first, std::optional<uint64_t> last) {
  if (first > kLargestNumber) {
    return MakeError(ErrorKind::kBadInput,
                     text::Format("编号 {} 超出记录库能保存的范围 (最大 {})", first, kLargestNumber));
  }
  return std::min(last.value_or(kLargestNumber), kLargestNumber);
}

std::optional<uint64_t> NextNumber(std::optional<int64_t> largest, uint64_t first, uint64_t end) {
  // This early exit stops the +1 below from producing a number past the int64 maximum.
  if (largest && static_cast<uint64_t>(*largest) >= kLargestNumber) return std::nullopt;
  // For example, largest 41 and first 100 give max(42, 100) = 100, while largest 150 and first 100
  // give 151.
  const uint64_t next = std::max(largest ? static_cast<uint64_t>(*largest) + 1 : first, first);
  if (next > end) return std::nullopt;
  return next;
}

}  // namespace corvel::store
