// The command line's side of the outcomes: where a refusal becomes its exit
// status. The outcomes themselves, and everything a port's run shares with
// the window, are the run layer's; the command line speaks them unqualified.
#pragma once

#include <string_view>

#include "run/operation.h"
#include "run/outcome.h"
#include "run/port_attempt.h"
#include "run/run_record.h"
#include "run/station_loop.h"

namespace corvel::cli {

using namespace corvel::run;  // NOLINT(google-build-using-namespace): one vocabulary for both layers

// Where a command ends before (or instead of) a chip's run: `text` on stderr
// as it is (its line breaks included), and the exit status of `outcome`.
int ExitWith(Outcome outcome, std::string_view text);

}  // namespace corvel::cli
