// corvel-dl db upgrade: creates the record store's schema, or brings an older
// one to this program's version, in one transaction per step; a newer one is
// left alone and refused. A station does the same when it opens its store;
// this is for the administrator of a shared server, ahead of the stations.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "store/store.h"
#include "text/message.h"

namespace corvel::cli {
namespace {

int RunUpgrade(const std::string& db) {
  Result<int> version = store::UpgradeStore(db);
  if (!version) return ExitWith(Outcome::kInput, version.error().text + "\n");
  const std::string line = text::Format("记录库 {} 的版本为 {}", store::StoreDisplayName(db), *version) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return std::fflush(stdout) == 0 ? kExitOk : kExitUsage;
}

}  // namespace

void SetupDbCommand(CLI::App& app, const GlobalOptions& /*global*/, CommandRun& run) {
  CLI::App* db = app.add_subcommand("db", "The production stations' record store");
  db->require_subcommand(1);
  CLI::App* upgrade =
      db->add_subcommand("upgrade", "Create the store's schema, or bring an older one to this program's version");
  auto where = std::make_shared<std::string>("corvel-station.db");
  upgrade->add_option("--db", *where, "A SQLite file, or a PostgreSQL URI (postgresql://...)")
      ->capture_default_str()
      ->type_name("FILE|URI");
  upgrade->callback([&run, where] { run = [where] { return RunUpgrade(*where); }; });
}

}  // namespace corvel::cli
