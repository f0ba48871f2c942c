// corvel-dl: the command line over the chip operations.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/version.h"
#include "cli/argument_text.h"
#include "cli/commands.h"
#include "cli/terminal.h"
#include "text/message.h"
#include "text/translation.h"

namespace {

using namespace corvel::cli;

// One example per command, shown at the end of its help.
struct CommandExample {
  const char* command;
  const char* example;
};

// Matched to subcommands by name in AddHelpFooters; a command without a row gets no example line.
constexpr CommandExample kExamples[] = {
    {"ports", "corvel-dl ports -l"},
    {"monitor", "corvel-dl -p /dev/ttyUSB0 monitor --duration 10"},
    {"info", "corvel-dl -p /dev/ttyUSB0 info"},
    {"factory", "corvel-dl -p /dev/ttyUSB0 factory"},
    {"mac", "corvel-dl -p /dev/ttyUSB0 mac"},
    {"read-part", "corvel-dl -p /dev/ttyUSB0 read-part -o ble_part_config.cfg"},
    {"read-access", "corvel-dl -p /dev/ttyUSB0 read-access -o ble_access_config.cfg"},
    {"download", "corvel-dl -p /dev/ttyUSB0 download --speedup 500000 --app app.hex"},
    {"verify", "corvel-dl -p /dev/ttyUSB0 verify --app app.hex"},
    {"dump", "corvel-dl -p /dev/ttyUSB0 dump 0x16000 204800 -o app_read.hex"},
    {"erase-chip", "corvel-dl -p /dev/ttyUSB0 erase-chip"},
    {"erase-user", "corvel-dl -p /dev/ttyUSB0 erase-user"},
    {"full-erase", "corvel-dl -p /dev/ttyUSB0 full-erase"},
    {"page-erase", "corvel-dl -p /dev/ttyUSB0 page-erase 0x60000 512"},
    {"sector-erase", "corvel-dl -p /dev/ttyUSB0 sector-erase 0x60000 4096"},
    {"read-flash", "corvel-dl -p /dev/ttyUSB0 read-flash 0x60000 16"},
    {"write-flash", "corvel-dl -p /dev/ttyUSB0 write-flash 0x60000 data.cfg"},
    {"read-reg", "corvel-dl -p /dev/ttyUSB0 read-reg 0x40000010"},
    {"write-reg", "corvel-dl -p /dev/ttyUSB0 write-reg 0x40000010 0x1"},
    {"otp-read", "corvel-dl -p /dev/ttyUSB0 otp-read 2 0x10 16"},
    {"otp-write", "corvel-dl -p /dev/ttyUSB0 otp-write 2 0x10 data.cfg"},
    {"otp-lock", "corvel-dl -p /dev/ttyUSB0 otp-lock 2 --yes"},
    {"otp-erase", "corvel-dl -p /dev/ttyUSB0 otp-erase 2"},
    {"station", "corvel-dl station line-a.toml -p '/dev/serial/by-path/*' --db line-a.db"},
    {"report", "corvel-dl report --db corvel-station.db --since 2026-12-10"},
    {"db", "corvel-dl db upgrade --db postgresql://admin@db.line.example/line1"},
    {"recipe", "corvel-dl recipe new line-a.toml --part ble_part_config.cfg --app app.hex --number 0x7A000:4:1000:1999"},
};

// A subcommand's help lists only its own options; the global ones work after
// its name too, so its footer repeats them, with the example.
void AddHelpFooters(CLI::App& app) {
  // Every option of the top-level app except its --help, that is, the global options; this must
  // run after main has added them.
  const std::vector<const CLI::Option*> globals = std::as_const(app).get_options(
      [&app](const CLI::Option* option) { return option != app.get_help_ptr(); });
  // Formatted once, then copied into each subcommand's footer.
  std::string options = CLI::Formatter().make_group("Global options (before or after the command)", false, globals);
  // The footer has its own blank line before it.
  if (!options.empty() && options.front() == '\n') options.erase(0, 1);
  for (CLI::App* command : app.get_subcommands({})) {
    std::string footer = options;
    for (const CommandExample& row : kExamples) {
      // FormatTo appends, so two rows with the same command name would both be shown.
      if (command->get_name() == row.command) corvel::text::FormatTo(footer, "\nExample:\n  {}\n", row.example);
    }
    command->footer(footer);
  }
}

// CLI11's number checks print their range with hundreds of digits; these
// name what the option takes instead.
void PlainNumberChecks(CLI::App& app) {
  // Walks the option's validators by index until get_validator throws OptionNotFound, which is the
  // only end signal used here.
  auto replace = [](CLI::Option* option, const char* description, std::string (*message)(const std::string&)) {
    for (int i = 0;; ++i) {
      CLI::Validator* check = nullptr;
      try {
        check = option->get_validator(i);
      } catch (const CLI::OptionNotFound&) {
        return;
      }
      // Validators are picked by their description text; any other check is left unchanged.
      if (check->get_description() != description) continue;
      // The original check is copied before operation() replaces its function. The copy still
      // decides pass or fail (an empty string means pass), and only the message on failure
      // changes.
      CLI::Validator plain = *check;
      check->operation([plain, message](std::string& text) {
        return plain(text).empty() ? std::string() : message(text);
      });
    }
  };
  // Only subcommand options are walked, and only those already added, so this must follow every
  // Setup call.
  for (CLI::App* command : app.get_subcommands({})) {
    for (CLI::Option* option : command->get_options()) {
      replace(option, "POSITIVE", PositiveNumberError);
      replace(option, "NONNEGATIVE", NonNegativeNumberError);
    }
  }
}

// The first word that stands where the command's name belongs: not an
// option, nor the value of a global option that takes one.
std::string CommandWord(const CLI::App& app, int argc, char** argv) {
  // Skips options and their values the way the parser would. For example, "-p /dev/ttyUSB0 infoo":
  // -p takes a value, so i skips the path and "infoo" is returned.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" or any argument not starting with '-' is taken as the command word.
    if (arg.size() < 2 || arg[0] != '-') return std::string(arg);
    // After "--" the next argument, if there is one, is the word.
    if (arg == "--") return i + 1 < argc ? argv[i + 1] : "";
    const bool longName = arg[1] == '-';
    // "--port=X" and "-pX" carry their value inside the same argument, so nothing more is skipped.
    if ((longName && arg.find('=') != std::string_view::npos) || (!longName && arg.size() > 2)) continue;
    const CLI::Option* option = app.get_option_no_throw(std::string(arg));
    // An unknown option, or a flag that takes no value, does not consume the next argument.
    if (option != nullptr && option->get_expected_min() > 0) ++i;
  }
  return "";
}

// --lang, else CORVEL_LANG, else Chinese. A wrong --lang is a usage error
// (its check rejects it while parsing); a wrong CORVEL_LANG only warns, so a
// stale environment does not stop a production line.
void ChooseLanguage(const std::string& option) {
  if (!option.empty()) {
    // The value already passed its IsMember check while parsing, so the dereference has a language
    // to read.
    corvel::text::SetLanguage(*corvel::text::ParseLanguage(option));
    return;
  }
  const char* environment = std::getenv("CORVEL_LANG");
  // An unset or empty variable leaves the default language in place.
  if (environment == nullptr || *environment == '\0') return;
  if (const auto language = corvel::text::ParseLanguage(environment)) {
    corvel::text::SetLanguage(*language);
  } else {
    const std::string warning =
        corvel::text::Format("corvel-dl: CORVEL_LANG={} is neither zh nor en; using zh\n", environment);
    std::fwrite(warning.data(), 1, warning.size(), stderr);
  }
}

// Returns -1 when there is no command word or it names a real subcommand, leaving the error to
// CLI11. Otherwise it prints the unknown word with the nearest name and returns that exit status.
int ReportUnknownCommand(const CLI::App& app, int argc, char** argv) {
  const std::string word = CommandWord(app, argc, argv);
  if (word.empty()) return -1;
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands({})) {
    if (command->get_name() == word) return -1;
    names.push_back(command->get_name());
  }
  return ExitWith(Outcome::kInput, UnknownCommandMessage(word, NearestCommand(word, names)));
}

}  // namespace

int main(int argc, char** argv) {
  PrepareConsole();
  // argv is pointed at UTF-8 copies; `arguments` must outlive parsing, because the pointers point
  // into its strings, and the trailing nullptr keeps argv[argc] null.
  std::vector<std::string> arguments = Utf8Arguments(argc, argv);
  std::vector<char*> utf8Argv;
  for (std::string& argument : arguments) utf8Argv.push_back(argument.data());
  utf8Argv.push_back(nullptr);
  argv = utf8Argv.data();
  CLI::App app{"corvel-dl: download tool for Corvel BLE chips over a serial port.\n"
               "stdout carries the tool's log lines; the exit status says what happened:\n"
               "0 done, 1 the chip refused or did not answer, 2 bad usage or input (nothing sent),\n"
               "3 could not connect (port, sync, handshake, port lost), 130 Ctrl-C."};
  app.set_version_flag("--version", "corvel-dl " CORVEL_VERSION);
  // Parsing fails unless exactly one subcommand is given.
  app.require_subcommand(1);
  // Global options may also follow the subcommand's name.
  app.fallthrough();

  GlobalOptions global;
  // Taken from the UTF-8 argv, for the --json record.
  global.commandLine.assign(argv, argv + argc);
  // Read as text and checked after parsing, so that an error names the
  // option the way its help does.
  std::string baudText = corvel::text::Format("{}", global.baud);
  std::string syncTimeoutText = corvel::text::Format("{}", global.syncTimeoutSeconds);
  app.add_option("-p,--port", global.ports,
                 "Serial device, e.g. /dev/ttyUSB0; give it again for more ports, or a wildcard such as "
                 "'/dev/ttyUSB*'")
      ->type_name("PATH")
      ->allow_extra_args(false);
  app.add_flag("--sim", global.sim, "Use a simulated chip in this process instead of a port");
  app.add_option("-b,--baud", baudText, "Line rate in baud")->capture_default_str()->type_name("RATE");
  app.add_option("--password", global.password, "User password, hexadecimal")->capture_default_str();
  app.add_flag("--pkt", global.pkt, "Echo every frame sent and received (TX:/RX: lines)");
  app.add_option("--sync-timeout", syncTimeoutText,
                 "Seconds to wait for the chip's sync answer, 0 to 86400 (0: for ever)")
      ->capture_default_str()
      ->type_name("SECONDS");
  app.add_option("--json", global.jsonPath, "Write each run's record as JSON to FILE ('-': stdout; the log goes to stderr)")
      ->type_name("FILE");
  app.add_flag("--repeat", global.repeat,
               "A production station: after each chip, wait for the next one on every port, until Ctrl-C");
  std::string language;
  app.add_option("--lang", language, "Language of the messages: zh (the default) or en; also CORVEL_LANG")
      ->check(CLI::IsMember({"zh", "en"}))
      ->type_name("LANG");

  // Stays empty until the chosen subcommand's callback fills it during parsing.
  CommandRun run;
  SetupPortsCommand(app, global, run);
  SetupMonitorCommand(app, global, run);
  SetupDeviceInfoCommands(app, global, run);
  SetupRecordCommands(app, global, run);
  SetupDownloadCommands(app, global, run);
  SetupDumpCommand(app, global, run);
  SetupExtensionCommands(app, global, run);
  SetupRecipeCommand(app, global, run);
  SetupStationCommand(app, global, run);
  SetupReportCommand(app, global, run);
  SetupDbCommand(app, global, run);
  // Both walk the subcommands and options added so far, so they must follow every Setup call.
  AddHelpFooters(app);
  PlainNumberChecks(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Only a real parse error with no subcommand recognised gets the unknown-command check; --help
    // and --version also throw, but with exit code 0.
    if (error.get_exit_code() != 0 && app.get_subcommands().empty()) {
      if (const int status = ReportUnknownCommand(app, argc, argv); status >= 0) return status;
    }
    // --help and --version end here too, successfully.
    return ExitStatusFor(app.exit(error) == 0 ? Outcome::kOk : Outcome::kInput);
  }
  // Runs only after a successful parse, when --lang is known and has passed its check.
  ChooseLanguage(language);
  // Baud is checked before the sync timeout, and the first message found stops the run before any
  // command work; an empty optional means the value was read.
  for (const std::optional<std::string>& error :
       {ReadBaud(baudText, global.baud), ReadSyncTimeout(syncTimeoutText, global.syncTimeoutSeconds)}) {
    if (error) return ExitWith(Outcome::kInput, *error + "\n");
  }
  // If no callback stored any work, the result is a usage exit rather than a call on an empty
  // function.
  return run ? run() : ExitStatusFor(Outcome::kInput);
}
