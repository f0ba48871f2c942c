// The production commands on Windows: the station layer and its record store
// are not in the Windows build, so each command says so and exits 2.
#include <string>

#include "cli/commands.h"
#include "text/message.h"

namespace corvel::cli {

namespace {

void AddAbsentCommand(CLI::App& app, CommandRun& run, const char* name, const char* summary) {
  CLI::App* command = app.add_subcommand(name, summary);
  // Whatever follows is taken, so the one line below is the answer to any use.
  // Its own, not the global options' parse: nothing it is given is refused.
  command->fallthrough(false);
  command->allow_extras();
  command->callback([&run, name] {
    run = [name] { return ExitWith(Outcome::kInput, text::Format("{} 命令不在 Windows 版本中", name) + "\n"); };
  });
}

}  // namespace

void SetupRecipeCommand(CLI::App& app, const GlobalOptions& /*global*/, CommandRun& run) {
  AddAbsentCommand(app, run, "recipe", "A station's recipe (not in the Windows build)");
}

void SetupStationCommand(CLI::App& app, const GlobalOptions& /*global*/, CommandRun& run) {
  AddAbsentCommand(app, run, "station", "A production station (not in the Windows build)");
}

void SetupReportCommand(CLI::App& app, const GlobalOptions& /*global*/, CommandRun& run) {
  AddAbsentCommand(app, run, "report", "A station's report (not in the Windows build)");
}

void SetupDbCommand(CLI::App& app, const GlobalOptions& /*global*/, CommandRun& run) {
  AddAbsentCommand(app, run, "db", "The stations' record store (not in the Windows build)");
}

}  // namespace corvel::cli
