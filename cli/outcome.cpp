/*
 * Writes a refusal's text unchanged to stderr and returns its outcome's exit status.
 */
#include "cli/outcome.h"

#include <cstdio>

namespace corvel::cli {

int ExitWith(Outcome outcome, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  return ExitStatusFor(outcome);
}

}  // namespace corvel::cli
