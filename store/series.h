// What both engines decide about a series of board numbers, apart from the
// SQL that reads and writes it: numbers are the engines' BIGINT.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"

namespace corvel::store {

// The last number the series may give: `last`, or the largest BIGINT
// without one. A `first` past BIGINT is refused (kBadInput).
Result<uint64_t> SeriesEnd(uint64_t first, std::optional<uint64_t> last);

// The number after `largest`, the series' largest given so far (`first`
// when none was, or when all were below it); none when that passes `end`.
std::optional<uint64_t> NextNumber(std::optional<int64_t> largest, uint64_t first, uint64_t end);

}  // namespace corvel::store
