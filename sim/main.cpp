// corvel-sim: a simulated Corvel boot loader on a pseudo-terminal. Prints the
// device path as its first line (and each device an adapter comes back on as
// a further line), serves until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/version.h"
#include "sim/pty_server.h"
#include "text/message.h"

namespace {

// Accepts an optional 0x prefix and then one to eight hex digits, so stoul can neither throw nor
// exceed 32 bits: "12345678" gives 0x12345678, while a bare "0x" keeps its 'x' and is refused.
bool ParseHex32(std::string text, uint32_t& value) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
  if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return false;
  }
  value = static_cast<uint32_t>(std::stoul(text, nullptr, 16));
  return true;
}

// Comma-separated serial numbers, each as --serial takes it.
bool ParseBoards(const std::string& text, std::vector<uint32_t>& boards) {
  // Each comma ends one serial number. An empty item, as in "1,,2" or a trailing comma, fails
  // because ParseHex32 refuses empty text.
  size_t begin = 0;
  for (;;) {
    const size_t comma = text.find(',', begin);
    uint32_t serial = 0;
    // Without a further comma, npos takes the rest of the text as the last item.
    if (!ParseHex32(text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin), serial)) {
      return false;
    }
    boards.push_back(serial);
    if (comma == std::string::npos) return true;
    begin = comma + 1;
  }
}

// One line: how many answers, and how late the median, the 99th percentile
// and the latest were written against the line model, in microseconds.
std::string LatenessLine(const corvel::sim::LatenessFigures& f) {
  // Nanoseconds are divided by 1000 as doubles and printed with one decimal, so a median of 12345
  // ns shows as median_us=12.3.
  return corvel::text::Format("answers={} median_us={:.1f} p99_us={:.1f} max_us={:.1f}", f.answers,
                              static_cast<double>(f.medianNanos) / 1000, static_cast<double>(f.p99Nanos) / 1000,
                              static_cast<double>(f.maxNanos) / 1000);
}

// One line: how many turnarounds, their median and 95th percentile in microseconds.
std::string TurnaroundLine(const corvel::sim::TurnaroundFigures& f) {
  return corvel::text::Format("blocks={} median_us={:.1f} p95_us={:.1f}", f.blocks,
                              static_cast<double>(f.medianNanos) / 1000, static_cast<double>(f.p95Nanos) / 1000);
}

// "-" sends the line to stderr with a prefix and the report's name. Otherwise the file is
// truncated and holds the single line, and success is read from the stream state after the flush,
// so a file that cannot be opened returns false.
bool WriteReport(const std::string& path, const char* what, const std::string& line) {
  if (path == "-") {
    std::cerr << "corvel-sim: " << what << ' ' << line << '\n';
    return true;
  }
  std::ofstream file(path, std::ios::trunc);
  file << line << '\n';
  return static_cast<bool>(file.flush());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"corvel-sim: a simulated Corvel boot loader on a pseudo-terminal"};
  app.set_version_flag("--version", "corvel-sim " CORVEL_VERSION);
  std::string linkPath;
  std::string password;
  std::string stateFile;
  bool noPace = false;
  std::vector<std::string> faultTexts;
  bool verbose = false;
  unsigned handshakeStatus = 0x20;
  bool answer81 = false;
  uint32_t syncAfter = 1;
  // Unlike ModelOptions, whose default is no periodic line, the simulator prints a console line
  // every second unless told otherwise.
  uint32_t consolePeriodMs = 1000;
  bool noBanner = false;
  uint32_t baud = 115200;
  uint32_t switchDelayMs = 5;
  uint32_t adapterLatencyMs = 0;
  std::string latenessReport;
  std::string turnaroundReport;
  std::string serialText;
  bool newChipOnDisconnect = false;
  std::string boardsText;
  uint32_t reappearAfterMs = 0;
  std::string truthFile;
  std::vector<std::string> truthRegionTexts;
  bool truthOtp = false;
  std::string faultPlanText;
  app.add_option("--link", linkPath, "Also make PATH a symbolic link to the device");
  app.add_option("--password", password, "Accept only this handshake password (hexadecimal)");
  app.add_option("--state", stateFile, "Load flash, OTP, registers and locks from FILE, save them at exit");
  app.add_flag("--no-pace", noPace, "Answer as fast as possible instead of at the line rate");
  app.add_option("--fault", faultTexts, "Inject a fault (see docs/simulator.md); repeatable")->type_name("FAULT");
  app.add_flag("-v,--verbose", verbose, "Log every frame on stderr");
  app.add_option("--handshake-status", handshakeStatus, "Status of an accepted handshake")
      ->check(CLI::IsMember({0x20u, 0x30u}));
  app.add_flag("--answer-81", answer81, "Answer the 0x81 sent after the handshake");
  app.add_option("--sync-after", syncAfter, "Answer only the N-th wake-up burst (a late reset)")
      ->check(CLI::Range(1u, 1000000u));
  app.add_option("--console-period", consolePeriodMs, "Milliseconds between console lines, 0 for none");
  app.add_flag("--no-banner", noBanner, "Print no banner");
  app.add_option("--baud", baud, "Line rate before the tool sets one")->check(CLI::Range(50u, 4000000u));
  app.add_option("--switch-delay", switchDelayMs,
                 "Milliseconds the chip keeps its old rate after answering a rate switch, losing what arrives")
      ->check(CLI::Range(0u, 60000u));
  app.add_option("--adapter-latency", adapterLatencyMs,
                 "Milliseconds a USB adapter holds bytes short of a full packet (its latency timer)")
      ->check(CLI::Range(0u, 255u));
  app.add_option("--lateness", latenessReport,
                 "At exit, write how late the answers left against the line model (median, 99th percentile) "
                 "to FILE, or to stderr for -")
      ->type_name("FILE");
  app.add_option("--turnaround", turnaroundReport,
                 "At exit, write the tool's turnaround after each data block's answer (median, 95th percentile) "
                 "to FILE, or to stderr for -")
      ->type_name("FILE");
  app.add_option("--serial", serialText, "The chip's serial number (hexadecimal; default 12345678)");
  app.add_flag("--new-chip-on-disconnect", newChipOnDisconnect,
               "Each disconnect seats the next chip: the serial number counts up by one");
  app.add_option("--boards", boardsText,
                 "Boards seated in turn, one per disconnect: serial numbers (hexadecimal) separated by commas; "
                 "one seen before comes back as it was taken out")
      ->type_name("LIST");
  app.add_option("--reappear-after", reappearAfterMs,
                 "After the vanish fault, a new device comes up MS milliseconds later with the same chip, "
                 "and the --link path points at it")
      ->type_name("MS")
      ->check(CLI::Range(0u, 600000u));
  app.add_option("--truth", truthFile,
                 "Append one JSON line per board visit to FILE: what the board really holds when it is taken out "
                 "(and at exit)")
      ->type_name("FILE");
  app.add_option("--truth-region", truthRegionTexts,
                 "A stretch of flash the truth lines report (hex up to 64 bytes, SHA-256 beyond); repeatable")
      ->type_name("ADDR:LEN");
  app.add_flag("--truth-otp", truthOtp, "The truth lines report the OTP pages too");
  app.add_option("--fault-plan", faultPlanText,
                 "At each board visit, arm one once-fault with a chance of PERCENT in a hundred, drawn from SEED")
      ->type_name("SEED:PERCENT");
  CLI11_PARSE(app, argc, argv);
  // A board list sets every serial number itself and keeps each board's memory apart, so options
  // that set one serial or one shared state are refused with exit code 2.
  if (app.count("--boards") != 0) {
    for (const char* other : {"--serial", "--new-chip-on-disconnect", "--state"}) {
      if (app.count(other) != 0) {
        std::cerr << "corvel-sim: --boards cannot be combined with " << other
                  << ": the list gives every board's serial number, and each board keeps its own memory\n";
        return 2;
      }
    }
  }
  // The new device gets a new path, and only the --link path gives the tool a fixed name to find
  // it again.
  if (app.count("--reappear-after") != 0 && linkPath.empty()) {
    std::cerr << "corvel-sim: --reappear-after needs --link: the link is how the tool finds the new device\n";
    return 2;
  }

  corvel::sim::SimOptions options;
  options.linkPath = linkPath;
  options.stateFile = stateFile;
  // Set only when given, because 0 ms is a valid value of its own and differs from leaving the
  // option out.
  if (app.count("--reappear-after") != 0) options.reappearAfterMicros = static_cast<uint64_t>(reappearAfterMs) * 1000;
  options.pace = !noPace;
  options.initialRate = baud;
  options.switchDelayMicros = static_cast<uint64_t>(switchDelayMs) * 1000;
  options.adapterLatencyMicros = static_cast<uint64_t>(adapterLatencyMs) * 1000;
  options.verbose = verbose;
  options.log = [](std::string_view line) { std::cerr << line << '\n'; };
  corvel::sim::ModelOptions& model = options.model;
  // An empty --password leaves model.password unset, which makes the chip accept any password.
  if (!password.empty()) {
    uint32_t value = 0;
    if (!ParseHex32(password, value)) {
      std::cerr << "corvel-sim: --password must be up to eight hexadecimal digits\n";
      return 2;
    }
    model.password = value;
  }
  // Faults are applied in command-line order, so a later one of the same kind replaces an earlier
  // one; the first bad text ends the program with exit code 2.
  for (const std::string& text : faultTexts) {
    if (corvel::Result<void> parsed = corvel::sim::ParseFault(text, model.faults); !parsed) {
      std::cerr << "corvel-sim: " << parsed.error().text << '\n';
      return 2;
    }
  }
  // The parse writes straight into model.serialNumber, so without --serial the ModelOptions
  // default stays.
  if (!serialText.empty() && !ParseHex32(serialText, model.serialNumber)) {
    std::cerr << "corvel-sim: --serial must be up to eight hexadecimal digits\n";
    return 2;
  }
  model.newChipOnDisconnect = newChipOnDisconnect;
  // This tests whether the option was given rather than whether the text is empty, so "--boards
  // ''" is refused instead of quietly giving no list.
  if (app.count("--boards") != 0 && !ParseBoards(boardsText, model.boards)) {
    std::cerr << "corvel-sim: --boards must be serial numbers of up to eight hexadecimal digits, separated by commas\n";
    return 2;
  }
  for (const std::string& text : truthRegionTexts) {
    corvel::Result<corvel::sim::TruthRegion> region = corvel::sim::ParseTruthRegion(text);
    if (!region) {
      std::cerr << "corvel-sim: " << region.error().text << '\n';
      return 2;
    }
    // A region that parses but reaches past the end of flash is refused here, before the model
    // ever reads it.
    if (!corvel::sim::ChipMemory::InFlash(region->addr, region->length)) {
      std::cerr << "corvel-sim: --truth-region " << text << " lies outside the flash (512 KiB)\n";
      return 2;
    }
    model.truthRegions.push_back(*region);
  }
  model.truthOtp = truthOtp;
  if (!faultPlanText.empty()) {
    corvel::Result<corvel::sim::FaultPlan> plan = corvel::sim::ParseFaultPlan(faultPlanText);
    if (!plan) {
      std::cerr << "corvel-sim: " << plan.error().text << '\n';
      return 2;
    }
    model.faultPlan = *plan;
  }
  options.truthFile = truthFile;
  model.handshakeStatus = static_cast<uint8_t>(handshakeStatus);
  model.answer81 = answer81;
  model.syncAfterBursts = syncAfter;
  model.consolePeriodMicros = static_cast<uint64_t>(consolePeriodMs) * 1000;
  // An empty banner is how the model is told to print none.
  if (noBanner) model.banner.clear();

  // Signals are taken by sigwait below, never by a handler, in every thread.
  sigset_t signals;
  // SIGUSR1 joins the set so that the server's end callback can wake the sigwait below in the same
  // way a user's SIGINT or SIGTERM does.
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  // The mask is set before the server starts, because threads inherit the mask of the thread that
  // creates them; otherwise a signal could reach a server thread's default action instead of
  // sigwait.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const pthread_t mainThread = pthread_self();
  // When the server reports its end, possibly from another thread, the main thread gets SIGUSR1
  // and leaves sigwait.
  options.onEnded = [mainThread] { pthread_kill(mainThread, SIGUSR1); };
  // Each new device on a line of its own, after the first: a test or a
  // station script learns where the adapter came back without polling.
  options.onReappeared = [](const std::string& device) { std::cout << device << std::endl; };

  corvel::sim::PtyServer server;
  corvel::Result<std::string> path = server.Start(options);
  if (!path) {
    std::cerr << "corvel-sim: " << path.error().text << '\n';
    return 1;
  }
  // std::endl flushes, so a script reading stdout gets the device path as soon as the server is
  // up.
  std::cout << *path << std::endl;

  int signal = 0;
  // Blocks until SIGINT, SIGTERM or the server's SIGUSR1, and only SIGUSR1 gets its own message.
  sigwait(&signals, &signal);
  if (signal == SIGUSR1) std::cerr << "corvel-sim: the simulated adapter has gone\n";
  // The server is stopped before the reports are written, and a failed stop is reported only
  // afterwards, so the reports are still written when stopping fails.
  const corvel::Result<void> stopped = server.Stop();
  if (!latenessReport.empty() && !WriteReport(latenessReport, "lateness", LatenessLine(server.Lateness()))) {
    std::cerr << "corvel-sim: cannot write " << latenessReport << '\n';
    return 1;
  }
  if (!turnaroundReport.empty() &&
      !WriteReport(turnaroundReport, "turnaround", TurnaroundLine(server.Turnaround()))) {
    std::cerr << "corvel-sim: cannot write " << turnaroundReport << '\n';
    return 1;
  }
  // A failed stop gives exit code 1, like other failures at run time, while bad options give 2.
  if (!stopped) {
    std::cerr << "corvel-sim: " << stopped.error().text << '\n';
    return 1;
  }
  return 0;
}
