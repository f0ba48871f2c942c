// corvel-dl station RECIPE -p PORT...: a production station. Every port
// programs what the recipe pins, chip after chip; every attempt is a row in
// the station's store, committed before the port moves on; a board number is
// drawn for each chip before anything is written to it.
#include <memory>
#include <string>
#include <vector>

#include "cli/chip_session.h"
#include "cli/commands.h"
#include "cli/console_output.h"
#include "cli/outcome.h"
#include "station/station_core.h"
#include "text/message.h"

namespace corvel::cli {

namespace {

struct StationOptions {
  std::string recipe;
  std::string db = "corvel-station.db";
  std::string name;
};

int RunStation(const GlobalOptions& global, const StationOptions& options) {
  station::StationSettings settings;
  settings.recipe = options.recipe;
  settings.db = options.db;
  settings.name = options.name;
  settings.say = [](const std::string& news) { ConsoleOutput::Get().Error({}, news + "\n"); };
  auto opened = station::StationCore::Open(std::move(settings));
  if (!opened) return ExitWith(Outcome::kInput, opened.error().text + "\n");
  station::StationCore& core = **opened;
  station::PortClaims ports;
  const auto claim = [&ports](const std::vector<std::string>& paths) {
    const Result<void> claimed = ports.Claim(paths);
    return claimed.ok() ? kExitOk : ExitWith(Outcome::kInput, claimed.error().text + "\n");
  };

  GlobalOptions stationGlobal = global;
  stationGlobal.password = text::Format("{:08X}", core.recipe().recipe.password);
  const int status = RunChipCommand(stationGlobal, "download", core.operation(), claim, &core.hooks());
  if (!core.failed()) return status;
  // The chips in progress have finished: their records are tried once more.
  ConsoleOutput::Get().Error({}, core.KeepUnkept());
  return kExitChipFailed;
}

}  // namespace

void SetupStationCommand(CLI::App& app, const GlobalOptions& global, CommandRun& run) {
  auto options = std::make_shared<StationOptions>();
  CLI::App* station = app.add_subcommand(
      "station", "Program what RECIPE pins on every port, chip after chip, each attempt recorded in the store");
  station->add_option("RECIPE", options->recipe, "The recipe (corvel-dl recipe new)")->required();
  station->add_option("--db", options->db,
                      "The station's record store: a SQLite file, or a PostgreSQL URI shared by the line's stations")
      ->capture_default_str();
  station->add_option("--station", options->name, "The station's name in the records (default: the host name)");
  station->callback([&run, &global, options] {
    run = [&global, options] { return RunStation(global, *options); };
  });
}

}  // namespace corvel::cli
