// corvel-dl report on Windows: the record store is not part of this build,
// so the command only says so.
#include <memory>
#include <string>

#include "cli/commands.h"
#include "text/message.h"

namespace corvel::cli {

void SetupReportCommand(CLI::App& app, const GlobalOptions& /*global*/, CommandRun& run) {
  CLI::App* command = app.add_subcommand("report", "Not in the Windows build");
  // Its arguments are taken as they come, so the one line below is the answer.
  command->allow_extras();
  command->callback([&run] {
    run = [] {
      return ExitWith(Outcome::kInput,
                      std::string(text::Say("report 命令不在 Windows 版中: 记录库只随 Linux 版提供")) + "\n");
    };
  });
}

}  // namespace corvel::cli
