/*
 * Routes a port's log lines, hints and errors to the shared console under the port's prefix.
 * Console text appears only when enabled, and an unprefixed hint gets its own newline.
 */
#include "cli/stdout_sink.h"

#include "cli/console_output.h"

namespace corvel::cli {

void StdoutSink::AppendLine(std::string_view line) { ConsoleOutput::Get().LogLine(prefix_, line); }

void StdoutSink::AppendText(std::string_view text) {
  if (showConsoleText_) ConsoleOutput::Get().LogText(text);
}

void StdoutSink::AppendHint(std::string_view hint) {
  ConsoleOutput::Get().Error(prefix_, prefix_.empty() ? std::string(hint) + "\n" : std::string(hint));
}

void StdoutSink::AppendError(std::string_view text) { ConsoleOutput::Get().Error(prefix_, text); }

}  // namespace corvel::cli
