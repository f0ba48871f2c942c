// Where a port's run writes: its log lines (the log pane: stdout on the
// command line, the tile's stage in the station view) and its messages for
// people (stderr on the command line).
#pragma once

#include <string_view>

#include "log/log.h"

namespace corvel::run {

class PortSink : public log::LogSink {
 public:
  // A message as it is, line breaks included.
  virtual void AppendError(std::string_view text) = 0;
};

}  // namespace corvel::run
