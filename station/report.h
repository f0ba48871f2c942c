// What a line leader reads from the record store: a summary of the attempts
// (chips done and failed, first-pass yield, boards per hour, failures by kind
// and by port, and the same broken down by station, recipe and hour when
// several stations share one store), or every attempt as JSON lines or CSV
// for a spreadsheet. Pure functions of the rows, oldest first as the store
// gives them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"

namespace corvel::station {

struct PortFigures {
  std::string station;
  std::string port;
  size_t attempts = 0;
  size_t failed = 0;
  double failurePercent = 0;
};

// The figures of one station, one recipe or one hour.
struct GroupFigures {
  std::string key;  // the station's or the recipe's name, or the UTC hour "2026-12-10T17"
  size_t attempts = 0;
  size_t chips = 0;
  size_t chipsDone = 0;
  size_t chipsFailed = 0;
  size_t firstPass = 0;
  std::optional<double> firstPassPercent;  // none without chips
  // Recipes only: each distinct SHA-256 of the recipe file, first seen first
  // (a recipe changed during the shift shows as two).
  std::vector<std::string> recipeSha256s;
};

struct ReportFigures {
  size_t attempts = 0;
  std::string firstTime, lastTime;  // the first and the last attempt's start
  // A chip is one (station, chip serial); attempts that read no serial are
  // nobody's chip and count only under failures.
  size_t chips = 0;
  size_t chipsDone = 0;    // their last attempt ended ok
  size_t chipsFailed = 0;  // their last attempt did not
  size_t firstPass = 0;    // ok at their first attempt
  size_t withoutSerial = 0;
  std::optional<double> firstPassPercent;  // none without chips
  std::optional<double> boardsPerHour;     // none when the attempts span under a minute
  std::vector<std::pair<std::string, size_t>> failuresByKind;  // most first
  // Grouped by station (stations by name), highest failure rate first
  // within a station.
  std::vector<PortFigures> ports;
  std::vector<GroupFigures> stations;  // by name
  // By name. A chip here is a (station, chip serial) under that recipe, done
  // or failed by its last attempt with that recipe.
  std::vector<GroupFigures> recipes;
  // Oldest first. Attempts count in the hour they started; a chip counts in
  // the hour of its last attempt, so the hours add up to the totals. Attempts
  // whose time cannot be read are under the key "".
  std::vector<GroupFigures> hours;
};

ReportFigures ComputeReport(const std::vector<store::AttemptRow>& rows);

// The summary as whole sentences, one a line, in the current language.
std::string ReportSummary(const std::vector<store::AttemptRow>& rows);

// One JSON object per attempt, one a line; "id" only where the attempt has one
// (rows written before there were ids have none).
std::string ReportJsonLines(const std::vector<store::AttemptRow>& rows);

// A header line, then a line per attempt: the scalar fields, RFC 4180 (CRLF,
// a field with a comma, a quote or a line break quoted, quotes doubled). The
// attempt's id is the last column, so the older columns keep their places.
std::string ReportCsv(const std::vector<store::AttemptRow>& rows);

}  // namespace corvel::station
