// Writing a board's number to its chip, once the images are programmed. Flash
// and OTP only clear bits, so the place must read erased, or hold this very
// number already (a retry, a board seated again); it is read back after.
#pragma once

#include <cstdint>
#include <vector>

#include "link/link.h"
#include "station/board_number.h"

namespace corvel::station {

enum class NumberWriteResult {
  kWritten,
  kAlreadyThere,  // the place held this number already: nothing written
  kTaken,         // the place holds something else: nothing written
  kMismatch,      // written, but read back otherwise
  kChipFailed,    // a command was refused or not answered
};

// The number's bytes as the place holds them: little-endian, `rule.width` long.
std::vector<uint8_t> NumberBytes(const NumberRule& rule, uint64_t number);

// Reads the place, writes the number where it may, reads it back. Logs what
// it did (and what it found where the place was taken).
NumberWriteResult WriteBoardNumber(link::Link& link, const NumberRule& rule, uint64_t number);

// Reads the place again and compares: the number's part of a verify.
NumberWriteResult VerifyBoardNumber(link::Link& link, const NumberRule& rule, uint64_t number);

}  // namespace corvel::station
