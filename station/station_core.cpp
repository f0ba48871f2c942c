#include "station/station_core.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "base/version.h"
#include "config/record_file.h"
#include "run/download_operation.h"
#include "station/number_write.h"
#include "store/row_text.h"
#include "store/spooled_store.h"
#include "text/message.h"

namespace corvel::station {

namespace {

using run::Outcome;
using run::RunRecord;

// How often a port that waits for a number from an absent server asks again.
constexpr uint64_t kServerRetryMicros = 2000000;

// The station's name where none is given: the host's, "station" when the system gives none.
std::string StationHostName() {
  const std::string host = store::HostName();
  return host.empty() || host == "?" ? "station" : host;
}

// The attempt's row, as the store keeps it.
store::AttemptRow RowOf(const RunRecord& record, const std::string& station, const LoadedRecipe& recipe) {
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
  if (result == Outcome::kOk && record.exitStatus == run::kExitInterrupted) result = Outcome::kInterrupted;
  if (result == Outcome::kOk && record.exitStatus != run::kExitOk) result = Outcome::kPortLost;
  row.result = std::string(run::OutcomeName(result));
  for (const run::StepRecord& step : record.steps) {
    row.steps.push_back({step.name, std::string(run::OutcomeName(step.status)), step.seconds});
  }
  for (const run::ImageRecord& image : record.images) row.images.push_back({image.kind, image.length, image.crc});
  row.number = record.boardNumber;
  row.seconds = record.seconds;
  row.toolVersion = CORVEL_VERSION;
  return row;
}

Outcome OutcomeOf(NumberWriteResult result, const run::OperationContext& chip) {
  switch (result) {
    case NumberWriteResult::kWritten:
    case NumberWriteResult::kAlreadyThere: return Outcome::kOk;
    case NumberWriteResult::kTaken: return Outcome::kNumberTaken;
    case NumberWriteResult::kMismatch: return Outcome::kMismatch;
    case NumberWriteResult::kChipFailed: return chip.ChipFailure();
  }
  return Outcome::kChipRefused;
}

// The download the recipe pins, from the bytes read and checked at the start.
Result<program::PreparedDownload> PrepareRecipe(const LoadedRecipe& loaded) {
  program::DownloadChoice choice;
  choice.speedUpRate = loaded.recipe.speedUp;
  choice.verify = loaded.recipe.verify;
  choice.skipSame = loaded.recipe.skipSame;
  for (const RecipeFileEntry& file : loaded.recipe.files) {
    const std::vector<uint8_t>& bytes = loaded.contents.at(file.role);
    const std::string text(bytes.begin(), bytes.end());
    switch (file.role) {
      case RecipeFile::kPart:
      case RecipeFile::kAccess: {
        const bool part = file.role == RecipeFile::kPart;
        auto record = config::LoadRecordFile(text, part ? config::RecordKind::kPartition : config::RecordKind::kAccess);
        if (!record) return MakeError(ErrorKind::kBadInput, text::Format("{}: {}", file.path, record.error().text));
        (part ? choice.partition : choice.access) = true;
        (part ? choice.partitionRecord : choice.accessRecord) = std::move(*record);
        break;
      }
      case RecipeFile::kApp: choice.appPath = file.path; break;
      case RecipeFile::kStack: choice.stackPath = file.path; break;
      case RecipeFile::kBoot: choice.bootPath = file.path; break;
      case RecipeFile::kUser: choice.userDataPath = file.path; break;
    }
    choice.contents[file.path] = text;
  }
  if (choice.NothingTicked()) return MakeError(ErrorKind::kBadInput, std::string(text::Say("请勾选下载类型!")));
  return program::PrepareDownload(choice);
}

}  // namespace

Result<std::unique_ptr<StationCore>> StationCore::Open(StationSettings settings) {
  std::unique_ptr<StationCore> core(new StationCore());
  auto loaded = LoadRecipe(settings.recipe);
  if (!loaded) return MakeError(ErrorKind::kBadInput, loaded.error().text);
  core->loaded_ = std::make_unique<LoadedRecipe>(std::move(*loaded));
  const Recipe& recipe = core->loaded_->recipe;
  // A recipe may only number boards that are programmed elsewhere: nothing to download then.
  core->downloads_ = !recipe.files.empty() || !recipe.number;
  if (core->downloads_) {
    auto prepared = PrepareRecipe(*core->loaded_);
    if (!prepared) return MakeError(ErrorKind::kBadInput, text::Format("{}: {}", settings.recipe, prepared.error().text));
    core->prepared_ = std::move(*prepared);
  }
  core->name_ = settings.name.empty() ? StationHostName() : settings.name;
  core->database_ = store::StoreDisplayName(settings.db);

  auto opened = store::OpenStore(settings.db);
  if (!opened) return MakeError(ErrorKind::kBadInput, opened.error().text);
  std::unique_ptr<store::Store> opening = std::move(*opened);
  auto claim = opening->ClaimStation(core->name_);
  if (!claim) return MakeError(ErrorKind::kBadInput, claim.error().text);
  if (store::IsServerAddress(settings.db)) {
    // A server may be away for a while: the finished chips' records wait in
    // a file of the station's own and go to the server when it is back.
    const std::string spoolPath = store::SpoolPathFor(core->name_);
    auto spool = store::OpenSqliteSpool(spoolPath);
    if (!spool) return MakeError(ErrorKind::kBadInput, spool.error().text);
    store::SpoolSettings spooling;
    spooling.path = spoolPath;
    spooling.say = settings.say;
    opening = store::MakeSpooledStore(std::move(opening), std::move(*spool), std::move(spooling));
  }
  core->store_ = std::move(opening);
  core->claim_ = std::move(*claim);
  core->settings_ = std::move(settings);

  StationCore& self = *core;
  self.hooks_.retries = recipe.retries;
  self.hooks_.takesChips = [&self] { return !self.failed_; };
  self.hooks_.beforeOperation = [&self](RunRecord& record, log::Log& log, const run::PortWait& wait) {
    return self.DrawNumber(record, log, wait);
  };
  self.hooks_.keep = [&self](const RunRecord& record) { return self.Keep(record); };
  self.operation_ = [&self](run::OperationContext& chip) {
    const Recipe& pinned = self.loaded_->recipe;
    const Outcome downloaded = self.downloads_ ? run::RunPreparedDownload(chip, self.prepared_) : Outcome::kOk;
    if (downloaded != Outcome::kOk || !pinned.number || !chip.record.boardNumber) return downloaded;
    const NumberRule& rule = *pinned.number;
    const uint64_t number = *chip.record.boardNumber;
    Outcome outcome = run::TimedStep(chip.record, "number-write", [&] {
      return OutcomeOf(WriteBoardNumber(chip.link, rule, number), chip);
    });
    if (outcome == Outcome::kOk && pinned.verify) {
      outcome = run::TimedStep(chip.record, "verify-number", [&] {
        return OutcomeOf(VerifyBoardNumber(chip.link, rule, number), chip);
      });
    }
    return outcome;
  };
  return core;
}

StationCore::~StationCore() = default;

// The first failure stops the station taking chips; the chips in progress finish.
void StationCore::Fail(const std::string& why) {
  if (failed_.exchange(true)) return;
  if (settings_.say) settings_.say(text::Format("记录库写入失败, 工作站不再接收新芯片: {}", why));
  if (hooks_.stopPorts) hooks_.stopPorts();
}

Outcome StationCore::DrawNumber(RunRecord& record, log::Log& log, const run::PortWait& wait) {
  // A chip whose record could not be kept is never started.
  if (failed_) return Outcome::kStore;
  const Recipe& recipe = loaded_->recipe;
  if (!recipe.number) return Outcome::kOk;
  if (!record.serial) return Outcome::kNoAnswer;  // its serial step failed: the chip did not answer
  const NumberRule& rule = *recipe.number;
  bool waited = false;
  for (;;) {
    auto grant = store_->AllocateNumber({recipe.name, rule.Place()}, *record.serial, rule.first, rule.last);
    if (!grant && grant.error().kind == ErrorKind::kUnreachable) {
      // A number only the server can give: the chip waits for it, seated
      // and connected, and so does every port that needs one.
      if (!waited) {
        log.AppendLog(text::Format("等待记录库分配板号: {}", grant.error().text));
        if (hooks_.onEvent) hooks_.onEvent(record, run::PortEvent::kWaitingForStore);
      }
      waited = true;
      if (!wait(kServerRetryMicros)) return Outcome::kInterrupted;
      continue;
    }
    if (waited) {
      log.AppendLog(text::Say("记录库已恢复, 继续"));
      if (hooks_.onEvent) hooks_.onEvent(record, run::PortEvent::kStoreBack);
    }
    if (!grant) {
      Fail(grant.error().text);
      return Outcome::kStore;
    }
    if (grant->kind == store::NumberGrant::Kind::kExhausted) {
      log.AppendLog(text::Format("板号已用完: {}", rule.Text()));
      return Outcome::kNumbersExhausted;
    }
    record.boardNumber = grant->number;
    return Outcome::kOk;
  }
}

bool StationCore::Keep(const RunRecord& record) {
  store::AttemptRow row = RowOf(record, name_, *loaded_);
  if (!failed_) {
    const Result<void> added = store_->AddAttempt(row);
    if (added.ok()) return true;
    Fail(added.error().text);
  }
  const std::lock_guard lock(unkeptMutex_);
  unkept_.push_back(std::move(row));
  return false;
}

std::string StationCore::KeepUnkept() {
  // Every record that still cannot be kept is named, so none is lost unseen.
  std::string unkept;
  const std::lock_guard lock(unkeptMutex_);
  for (const store::AttemptRow& row : unkept_) {
    if (store_->AddAttempt(row).ok()) continue;
    text::FormatTo(unkept, "记录未能保存: 串口 {}, 芯片序列号 {}, 结果 {}, 板号 {}", row.port,
                   row.chipSerial ? text::Format("0x{:08X}", *row.chipSerial) : std::string("-"), row.result,
                   row.number ? text::Format("{}", *row.number) : std::string("-"));
    unkept += "\n";
  }
  unkept_.clear();
  return unkept;
}

Result<void> PortClaims::Claim(const std::vector<std::string>& ports) {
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
      Release();
      return MakeError(ErrorKind::kBusy, text::Format("另一个工作站正在使用串口 {}", port));
    }
    fds_.push_back(fd);
  }
  return {};
}

void PortClaims::Release() {
  for (const int fd : fds_) close(fd);
  fds_.clear();
}

}  // namespace corvel::station
