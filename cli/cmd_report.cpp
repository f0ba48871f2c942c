// corvel-dl report: what the record store of the production stations holds,
// as a summary for the line leader, or every attempt as JSON lines or CSV.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "station/report.h"
#include "store/store.h"
#include "text/message.h"

namespace corvel::cli {
namespace {

struct ReportOptions {
  std::string db = "corvel-station.db";
  std::string since;
  bool json = false;
  bool csv = false;
};

// A start of the stored form 2026-12-10T17:45:51.123Z (a blank may stand for
// the T): the store compares times as text, so any such start selects from
// that moment on.
bool ReadSince(std::string& since) {
  static constexpr std::string_view kForm = "0000-00-00T00:00:00.000Z";
  if (since.size() > 10 && since[10] == ' ') since[10] = 'T';
  if (since.size() != 10 && since.size() != 13 && since.size() != 16 && since.size() != 19 &&
      since.size() != 23 && since.size() != 24) {
    return false;
  }
  for (size_t i = 0; i < since.size(); ++i) {
    const bool digit = since[i] >= '0' && since[i] <= '9';
    if (kForm[i] == '0' ? !digit : since[i] != kForm[i]) return false;
  }
  return true;
}

int RunReport(ReportOptions options) {
  if (!options.since.empty() && !ReadSince(options.since)) {
    return ExitWith(Outcome::kInput,
                    text::Format("--since 的时间 {} 不是 ISO 8601 格式, 例如 2026-12-10 或 2026-12-10T08:00",
                                 options.since) +
                        "\n");
  }
  Result<std::unique_ptr<store::Store>> opened = store::OpenStore(options.db, store::OpenMode::kExisting);
  if (!opened) return ExitWith(Outcome::kInput, opened.error().text + "\n");
  Result<std::vector<store::AttemptRow>> rows = (*opened)->Attempts(options.since);
  if (!rows) return ExitWith(Outcome::kInput, rows.error().text + "\n");
  const std::string out = options.json  ? station::ReportJsonLines(*rows)
                          : options.csv ? station::ReportCsv(*rows)
                                        : station::ReportSummary(*rows);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? kExitOk : kExitUsage;
}

}  // namespace

void SetupReportCommand(CLI::App& app, const GlobalOptions& /*global*/, CommandRun& run) {
  CLI::App* command = app.add_subcommand(
      "report", "Summarise the production stations' record store: chips done and failed, yield, failures by port");
  auto options = std::make_shared<ReportOptions>();
  command->add_option("--db", options->db,
                      "The record store: a SQLite file (default corvel-station.db in the working folder) or a "
                      "PostgreSQL URI")
      ->type_name("FILE|URI");
  command->add_option("--since", options->since, "Only attempts from this UTC time on, e.g. 2026-12-10T08:00")
      ->type_name("TIME");
  CLI::Option* json = command->add_flag("--json", options->json, "Every attempt as a JSON object, one per line");
  command->add_flag("--csv", options->csv, "Every attempt as a CSV row, after a header line")->excludes(json);
  command->callback([&run, options] { run = [options] { return RunReport(*options); }; });
}

}  // namespace corvel::cli
