// The commands of corvel-dl. Each command lives in its own file with a setup
// function (adds the subcommand and its options to the app) and a run
// function (does the work, returns the exit code).
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/outcome.h"

namespace corvel::cli {

// Options that every command may use, given before or after its name.
struct GlobalOptions {
  // Each -p as given; a value with a wildcard (*, ?, [) names every port it matches.
  std::vector<std::string> ports;
  bool sim = false;
  uint32_t baud = 115200;
  std::string password = "0xFFFFFFFF";
  bool pkt = false;
  double syncTimeoutSeconds = 20;
  std::string jsonPath;  // --json FILE; "-" is stdout; empty: none
  bool repeat = false;   // --repeat: the next chip on each port, until Ctrl-C
  std::vector<std::string> commandLine;  // argv as given, for the --json record
};

// What the chosen subcommand runs after parsing.
using CommandRun = std::function<int()>;

void SetupPortsCommand(CLI::App& app, const GlobalOptions& global, CommandRun& run);
void SetupMonitorCommand(CLI::App& app, const GlobalOptions& global, CommandRun& run);
void SetupDeviceInfoCommands(CLI::App& app, const GlobalOptions& global, CommandRun& run);
void SetupRecordCommands(CLI::App& app, const GlobalOptions& global, CommandRun& run);
void SetupDownloadCommands(CLI::App& app, const GlobalOptions& global, CommandRun& run);
void SetupDumpCommand(CLI::App& app, const GlobalOptions& global, CommandRun& run);
void SetupExtensionCommands(CLI::App& app, const GlobalOptions& global, CommandRun& run);
// The production commands: not in the Windows build, where each says so
// (cmd_production_win.cpp).
void SetupRecipeCommand(CLI::App& app, const GlobalOptions& global, CommandRun& run);
void SetupStationCommand(CLI::App& app, const GlobalOptions& global, CommandRun& run);
void SetupReportCommand(CLI::App& app, const GlobalOptions& global, CommandRun& run);
void SetupDbCommand(CLI::App& app, const GlobalOptions& global, CommandRun& run);

}  // namespace corvel::cli
