// corvel-dl station RECIPE -p PORT...: a production station. Every port
// programs what the recipe pins, chip after chip; every attempt is a row in
// the station's store, committed before the port moves on; a board number is
// drawn for each chip before anything is written to it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/version.h"
#include "cli/chip_session.h"
#include "cli/commands.h"
#include "cli/console_output.h"
#include "cli/station_loop.h"
#include "config/record_file.h"
#include "station/number_write.h"
#include "station/recipe.h"
#include "store/spooled_store.h"
#include "store/store.h"
#include "text/message.h"

namespace corvel::cli {

namespace {

// How often a port that waits for a number from an absent server asks again.
constexpr uint64_t kServerRetryMicros = 2000000;

struct StationOptions {
  std::string recipe;
  std::string db = "corvel-station.db";
  std::string name;
};

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "station";
  return name;
}

// Two stations on one port would take turns at its chips: the first holds a
// lock named after the port as given, which the system drops with the
// process, so a station that died never blocks its restart. The name as
// given, not the device it leads to now: a /dev/serial/by-path name stays with
// its socket when the adapter comes back as another device, and the device it
// left may go to another adapter meanwhile. Two names for one device still
// cannot both open it: the port's own lock refuses the second.
class PortClaims {
 public:
  PortClaims() = default;
  PortClaims(const PortClaims&) = delete;
  PortClaims& operator=(const PortClaims&) = delete;
  ~PortClaims() {
    for (const int fd : fds_) close(fd);
  }

  // kExitOk, or the refusal's status with its message on stderr.
  int Claim(const std::vector<std::string>& ports) {
    for (const std::string& port : ports) {
      std::error_code error;
      std::filesystem::path given = std::filesystem::absolute(port, error);
      if (error) given = port;
      std::string name = given.lexically_normal().string();
      for (char& c : name) {
        if (c == '/') c = '%';
      }
      const std::string lock = (std::filesystem::temp_directory_path(error) / ("corvel-port-" + name + ".lock")).string();
      const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0) continue;  // no claim possible there; the port's own lock still keeps a second opener out
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return ExitWith(Outcome::kInput, text::Format("另一个工作站正在使用串口 {}", port) + "\n");
      }
      fds_.push_back(fd);
    }
    return kExitOk;
  }

 private:
  std::vector<int> fds_;
};

// What the ports' threads share about the store.
struct StoreState {
  explicit StoreState(store::Store& opened, StationHooks& stationHooks) : store(opened), hooks(&stationHooks) {}
  store::Store& store;
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::vector<store::AttemptRow> unkept;  // rows to try once more at the end
  StationHooks* hooks;

  // The first failure stops the station taking chips; the chips in progress finish.
  void Fail(const std::string& why) {
    if (failed.exchange(true)) return;
    ConsoleOutput::Get().Error({}, text::Format("记录库写入失败, 工作站不再接收新芯片: {}", why) + "\n");
    if (hooks->stopPorts) hooks->stopPorts();
  }
};

// The attempt's row, as the store keeps it.
store::AttemptRow RowOf(const RunRecord& record, const std::string& station, const station::LoadedRecipe& recipe) {
  store::AttemptRow row;
  row.id = store::NewAttemptId();
  row.time = record.startTime;
  row.station = station;
  row.port = record.port;
  row.recipe = recipe.recipe.name;
  row.recipeSha256 = recipe.sha256;
  row.chipSerial = record.serial;
  row.chipId = record.chipId;
  row.bootVersion = record.bootVersion;
  row.attempt = record.attempt;
  // Ctrl-C or a lost port in the disconnect fails a chip whose operation went well.
  Outcome result = record.result;
  if (result == Outcome::kOk && record.exitStatus == kExitInterrupted) result = Outcome::kInterrupted;
  if (result == Outcome::kOk && record.exitStatus != kExitOk) result = Outcome::kPortLost;
  row.result = std::string(OutcomeName(result));
  for (const StepRecord& step : record.steps) {
    row.steps.push_back({step.name, std::string(OutcomeName(step.status)), step.seconds});
  }
  for (const ImageRecord& image : record.images) row.images.push_back({image.kind, image.length, image.crc});
  row.number = record.boardNumber;
  row.seconds = record.seconds;
  row.toolVersion = CORVEL_VERSION;
  return row;
}

Outcome OutcomeOf(station::NumberWriteResult result, const OperationContext& chip) {
  switch (result) {
    case station::NumberWriteResult::kWritten:
    case station::NumberWriteResult::kAlreadyThere: return Outcome::kOk;
    case station::NumberWriteResult::kTaken: return Outcome::kNumberTaken;
    case station::NumberWriteResult::kMismatch: return Outcome::kMismatch;
    case station::NumberWriteResult::kChipFailed: return chip.ChipFailure();
  }
  return Outcome::kChipRefused;
}

// The download the recipe pins, from the bytes read and checked at the start.
Result<program::PreparedDownload> PrepareRecipe(const station::LoadedRecipe& loaded) {
  program::DownloadChoice choice;
  choice.speedUpRate = loaded.recipe.speedUp;
  choice.verify = loaded.recipe.verify;
  for (const station::RecipeFileEntry& file : loaded.recipe.files) {
    const std::vector<uint8_t>& bytes = loaded.contents.at(file.role);
    const std::string text(bytes.begin(), bytes.end());
    switch (file.role) {
      case station::RecipeFile::kPart:
      case station::RecipeFile::kAccess: {
        const bool part = file.role == station::RecipeFile::kPart;
        auto record = config::LoadRecordFile(text, part ? config::RecordKind::kPartition : config::RecordKind::kAccess);
        if (!record) return MakeError(ErrorKind::kBadInput, text::Format("{}: {}", file.path, record.error().text));
        (part ? choice.partition : choice.access) = true;
        (part ? choice.partitionRecord : choice.accessRecord) = std::move(*record);
        break;
      }
      case station::RecipeFile::kApp: choice.appPath = file.path; break;
      case station::RecipeFile::kStack: choice.stackPath = file.path; break;
      case station::RecipeFile::kBoot: choice.bootPath = file.path; break;
      case station::RecipeFile::kUser: choice.userDataPath = file.path; break;
    }
    choice.contents[file.path] = text;
  }
  if (choice.NothingTicked()) return MakeError(ErrorKind::kBadInput, std::string(text::Say("请勾选下载类型!")));
  return program::PrepareDownload(choice);
}

int RunStation(const GlobalOptions& global, const StationOptions& options) {
  auto loaded = station::LoadRecipe(options.recipe);
  if (!loaded) return ExitWith(Outcome::kInput, loaded.error().text + "\n");
  // A recipe may only number boards that are programmed elsewhere: nothing to download then.
  const bool downloads = !loaded->recipe.files.empty() || !loaded->recipe.number;
  Result<program::PreparedDownload> prepared = program::PreparedDownload{};
  if (downloads) prepared = PrepareRecipe(*loaded);
  if (!prepared) return ExitWith(Outcome::kInput, text::Format("{}: {}\n", options.recipe, prepared.error().text));
  const station::Recipe& recipe = loaded->recipe;
  const std::string name = options.name.empty() ? HostName() : options.name;

  auto opened = store::OpenStore(options.db);
  if (!opened) return ExitWith(Outcome::kInput, opened.error().text + "\n");
  // Declared before the claim, which must not outlive it.
  std::unique_ptr<store::Store> opening = std::move(*opened);
  auto claim = opening->ClaimStation(name);
  if (!claim) return ExitWith(Outcome::kInput, claim.error().text + "\n");
  const bool server = store::IsServerAddress(options.db);
  if (server) {
    // A server may be away for a while: the finished chips' records wait in
    // a file of the station's own and go to the server when it is back.
    const std::string spoolPath = store::SpoolPathFor(name);
    auto spool = store::OpenSqliteSpool(spoolPath);
    if (!spool) return ExitWith(Outcome::kInput, spool.error().text + "\n");
    store::SpoolSettings settings;
    settings.path = spoolPath;
    settings.say = [](const std::string& news) { ConsoleOutput::Get().Error({}, news + "\n"); };
    opening = store::MakeSpooledStore(std::move(opening), std::move(*spool), std::move(settings));
  }
  store::Store& records = *opening;
  PortClaims ports;

  StationHooks hooks;
  StoreState state(records, hooks);
  hooks.retries = recipe.retries;
  hooks.takesChips = [&state] { return !state.failed; };
  hooks.beforeOperation = [&](RunRecord& record, log::Log& log, const PortWait& wait) {
    // A chip whose record could not be kept is never started.
    if (state.failed) return Outcome::kStore;
    if (!recipe.number) return Outcome::kOk;
    if (!record.serial) return Outcome::kNoAnswer;  // its serial step failed: the chip did not answer
    const station::NumberRule& rule = *recipe.number;
    bool waited = false;
    for (;;) {
      auto grant = records.AllocateNumber({recipe.name, rule.Place()}, *record.serial, rule.first, rule.last);
      if (!grant && grant.error().kind == ErrorKind::kUnreachable) {
        // A number only the server can give: the chip waits for it, seated
        // and connected, and so does every port that needs one.
        if (!waited) log.AppendLog(text::Format("等待记录库分配板号: {}", grant.error().text));
        waited = true;
        if (!wait(kServerRetryMicros)) return Outcome::kInterrupted;
        continue;
      }
      if (waited) log.AppendLog(text::Say("记录库已恢复, 继续"));
      if (!grant) {
        state.Fail(grant.error().text);
        return Outcome::kStore;
      }
      if (grant->kind == store::NumberGrant::Kind::kExhausted) {
        log.AppendLog(text::Format("板号已用完: {}", rule.Text()));
        return Outcome::kNumbersExhausted;
      }
      record.boardNumber = grant->number;
      return Outcome::kOk;
    }
  };
  hooks.keep = [&](const RunRecord& record) {
    store::AttemptRow row = RowOf(record, name, *loaded);
    if (!state.failed) {
      const Result<void> added = records.AddAttempt(row);
      if (added.ok()) return true;
      state.Fail(added.error().text);
    }
    const std::lock_guard lock(state.mutex);
    state.unkept.push_back(std::move(row));
    return false;
  };

  const ChipOperation operation = [&](OperationContext& chip) {
    const Outcome downloaded = downloads ? RunPreparedDownload(chip, *prepared) : Outcome::kOk;
    if (downloaded != Outcome::kOk || !recipe.number || !chip.record.boardNumber) return downloaded;
    const station::NumberRule& rule = *recipe.number;
    const uint64_t number = *chip.record.boardNumber;
    Outcome outcome = TimedStep(chip.record, "number-write", [&] {
      return OutcomeOf(station::WriteBoardNumber(chip.link, rule, number), chip);
    });
    if (outcome == Outcome::kOk && recipe.verify) {
      outcome = TimedStep(chip.record, "verify-number", [&] {
        return OutcomeOf(station::VerifyBoardNumber(chip.link, rule, number), chip);
      });
    }
    return outcome;
  };

  GlobalOptions stationGlobal = global;
  stationGlobal.password = text::Format("{:08X}", recipe.password);
  const int status = RunChipCommand(
      stationGlobal, "download", operation, [&ports](const std::vector<std::string>& paths) { return ports.Claim(paths); },
      &hooks);
  if (!state.failed) return status;

  // The chips in progress have finished: their records are tried once more,
  // and every one that still cannot be kept is named, so none is lost unseen.
  std::string unkept;
  for (const store::AttemptRow& row : state.unkept) {
    if (records.AddAttempt(row).ok()) continue;
    text::FormatTo(unkept, "记录未能保存: 串口 {}, 芯片序列号 {}, 结果 {}, 板号 {}", row.port,
                   row.chipSerial ? text::Format("0x{:08X}", *row.chipSerial) : std::string("-"), row.result,
                   row.number ? text::Format("{}", *row.number) : std::string("-"));
    unkept += "\n";
  }
  ConsoleOutput::Get().Error({}, unkept);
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
