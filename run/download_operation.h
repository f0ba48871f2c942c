// The download as an operation of a port's run: what `download` and a
// station both program.
#pragma once

#include "program/download.h"
#include "run/operation.h"

namespace corvel::run {

// `prepared` programmed, its steps and images in the record; kOk, kMismatch
// (a verify) or how the chip failed.
Outcome RunPreparedDownload(OperationContext& chip, const program::PreparedDownload& prepared);

// A step of the download or the verify into the run's record: its status and
// time, and the image it programmed.
void RecordStep(RunRecord& record, const program::StepReport& step);

// A failed operation's outcome: a verify that read back other bytes is the
// run's result too; else how the chip failed.
Outcome FailureOf(const OperationContext& chip, const RunRecord& record);

}  // namespace corvel::run
