// The log pane of the command line: every line to stdout as it is logged
// (stderr when --json writes to stdout), after the port's prefix when the
// run has several ports. Console text is shown only where a command asks for
// it (monitor).
#pragma once

#include <string>
#include <string_view>

#include "log/log.h"
#include "run/port_sink.h"

namespace corvel::cli {

class StdoutSink : public run::PortSink {
 public:
  explicit StdoutSink(bool showConsoleText = false, std::string prefix = {})
      : showConsoleText_(showConsoleText), prefix_(std::move(prefix)) {}
  void AppendLine(std::string_view line) override;
  void AppendText(std::string_view text) override;
  void Clear() override {}
  void AppendHint(std::string_view hint) override;
  // Text for stderr as it is, each line prefixed.
  void AppendError(std::string_view text) override;

 private:
  bool showConsoleText_;
  std::string prefix_;
};

}  // namespace corvel::cli
