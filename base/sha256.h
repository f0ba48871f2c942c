// SHA-256 of a byte string, as a recipe pins each file it names.
#pragma once

#include <string>
#include <string_view>

namespace corvel {

// The digest as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace corvel
