// A production station's core, whatever front end drives its ports: the
// recipe read and checked whole, the store opened and the station's name
// claimed, a board number drawn for each chip before anything is written to
// it, every attempt kept in the store before its port moves on, and the stop
// of every port when the store fails. The front end runs the ports (one
// thread each, run::RunPort) with these hooks and this operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "program/download.h"
#include "run/station_loop.h"
#include "station/recipe.h"
#include "store/store.h"

namespace corvel::station {

struct StationSettings {
  std::string recipe;  // the recipe file
  std::string db = "corvel-station.db";  // a SQLite file, or a PostgreSQL server's address
  std::string name;  // the station's name in the records; empty: the host name
  // News for people, whole lines without their line break (the command
  // line's stderr): the store failing, the spool's forwarding. Called from
  // any thread.
  std::function<void(const std::string&)> say;
};

class StationCore {
 public:
  // kBadInput with the text to show when the recipe, its files, the store or
  // the station's name cannot be had; nothing of it is then held.
  static Result<std::unique_ptr<StationCore>> Open(StationSettings settings);
  ~StationCore();
  StationCore(const StationCore&) = delete;
  StationCore& operator=(const StationCore&) = delete;

  const LoadedRecipe& recipe() const { return *loaded_; }
  const std::string& name() const { return name_; }
  // The store as people may see it (a server's password masked).
  const std::string& database() const { return database_; }
  // The hooks every port's run gets. The front end sets `stopPorts` (and
  // `onEvent` where it shows each port) before the ports start.
  run::StationHooks& hooks() { return hooks_; }
  // What each chip gets: the recipe's download and its board number.
  const run::ChipOperation& operation() const { return operation_; }
  // The store failed: the station takes no new chip.
  bool failed() const { return failed_; }
  // After the ports have ended: the records that could not be kept are
  // tried once more; the text naming each that still cannot be (one line
  // each), empty when every record is kept.
  std::string KeepUnkept();

 private:
  StationCore() = default;
  void Fail(const std::string& why);
  run::Outcome DrawNumber(run::RunRecord& record, log::Log& log, const run::PortWait& wait);
  bool Keep(const run::RunRecord& record);

  StationSettings settings_;
  std::unique_ptr<LoadedRecipe> loaded_;
  program::PreparedDownload prepared_;
  bool downloads_ = false;
  std::string name_;
  std::string database_;
  std::unique_ptr<store::Store> store_;
  // Declared after the store, so the claim goes before it.
  std::unique_ptr<store::StationClaim> claim_;
  std::atomic<bool> failed_{false};
  std::mutex unkeptMutex_;
  std::vector<store::AttemptRow> unkept_;
  run::StationHooks hooks_;
  run::ChipOperation operation_;
};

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
  ~PortClaims() { Release(); }

  // kBusy naming the port another station holds; then none is held.
  Result<void> Claim(const std::vector<std::string>& ports);
  void Release();

 private:
  std::vector<int> fds_;
};

}  // namespace corvel::station
