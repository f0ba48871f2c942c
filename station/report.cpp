/*
 * Turns the store's attempt rows into figures and text. ComputeReport orders the rows by time and
 * walks them once, tallying attempts per station, recipe, hour, failure kind and (station, port),
 * while each chip, keyed by (station, serial), keeps only its first and latest outcome in a Chips
 * map. Settle then reduces each Chips map to done, failed and first-pass counts. ReportSummary
 * renders those figures as sentences; ReportJsonLines and ReportCsv skip the figures and write
 * each row as it is, in the given order.
 */
#include "station/report.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string_view>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "text/message.h"

namespace corvel::station {

namespace {

using store::AttemptRow;

// A rate over a very short span is meaningless: two chips done one second apart would read as 7200
// boards an hour.
constexpr double kMinimumSpanSeconds = 60;
// Taken only from a time that SecondsOf accepted, so the 13 characters are always there.
constexpr size_t kHourLength = 13;        // "2026-12-10T17" of "2026-12-10T17:45:51.123Z"
constexpr size_t kShortSha256Length = 12;  // enough to tell a recipe's versions apart

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Counts years from March, so February's leap day is the last day of a year; 1970-01-01 gives
  // era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080 and 584388 + 135080 - 719468 = 0.
  year -= month <= 2;
  // Integer division truncates toward zero, so negative years step back 399 first to round the era
  // down.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// "2026-12-10T17:45:51.123Z" in seconds since 1970; none for another form.
std::optional<double> SecondsOf(std::string_view time) {
  // Reads exactly `digits` digits at `at`; a sign, a space or a short string gives nothing.
  auto number = [&](size_t at, size_t digits) -> std::optional<int64_t> {
    if (at + digits > time.size()) return std::nullopt;
    int64_t value = 0;
    for (size_t i = at; i < at + digits; ++i) {
      if (time[i] < '0' || time[i] > '9') return std::nullopt;
      value = value * 10 + (time[i] - '0');
    }
    return value;
  };
  // Only the one fixed 24-character UTC form with milliseconds is accepted; offsets other than Z,
  // and other fractions, are refused.
  if (time.size() != 24 || time[4] != '-' || time[7] != '-' || time[10] != 'T' || time[13] != ':' ||
      time[16] != ':' || time[19] != '.' || time[23] != 'Z') {
    return std::nullopt;
  }
  const auto year = number(0, 4), month = number(5, 2), day = number(8, 2), hour = number(11, 2),
             minute = number(14, 2), second = number(17, 2), millis = number(20, 3);
  if (!year || !month || !day || !hour || !minute || !second || !millis) return std::nullopt;
  // The whole seconds are added as integers before the milliseconds join as a fraction:
  // "1970-01-01T00:01:00.500Z" gives 60.5.
  return static_cast<double>(DaysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second) +
         static_cast<double>(*millis) / 1000;
}

// `whole` must not be zero; Settle checks for chips, and every port entry has at least one
// attempt.
double Percent(size_t part, size_t whole) { return 100.0 * static_cast<double>(part) / static_cast<double>(whole); }

std::string Hex32(std::optional<uint32_t> value) { return value ? text::Format("0x{:08X}", *value) : std::string(); }

// RFC 4180: a field with a comma, a quote or a line break is quoted, its
// quotes doubled.
std::string CsvField(std::string_view field) {
  // A field needing no quotes is copied unchanged; a"b becomes "a""b".
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// A chip is one (station, chip serial); its first and last attempt in the
// rows it was counted from.
struct Chip {
  // Set once, by the chip's first counted attempt.
  bool firstOk = false;
  bool lastOk = false;
  std::string lastHour;
};
using Chips = std::map<std::pair<std::string, uint32_t>, Chip>;

// `row` is the chip's latest attempt so far: the rows come oldest first.
void CountAttempt(Chips& chips, const AttemptRow& row, bool ok, const std::string& hour) {
  // try_emplace inserts only on a chip's first attempt, so firstOk is fixed then, while lastOk and
  // lastHour are overwritten by each later row; the caller has checked that chipSerial is present.
  const auto [chip, first] = chips.try_emplace({row.station, *row.chipSerial});
  if (first) chip->second.firstOk = ok;
  chip->second.lastOk = ok;
  chip->second.lastHour = hour;
}

// The chip figures of ReportFigures or GroupFigures, from their chips.
template <typename Figures>
void Settle(const Chips& chips, Figures& figures) {
  // Each chip lands in exactly one of done or failed, by its last attempt, so the two always add
  // up to chips.
  figures.chips = chips.size();
  for (const auto& [key, chip] : chips) {
    (chip.lastOk ? figures.chipsDone : figures.chipsFailed) += 1;
    figures.firstPass += chip.firstOk ? 1 : 0;
  }
  // Left empty when there are no chips, which the summary reports as not computable.
  if (figures.chips > 0) figures.firstPassPercent = Percent(figures.firstPass, figures.chips);
}

}  // namespace

ReportFigures ComputeReport(const std::vector<AttemptRow>& rows) {
  ReportFigures figures;
  // Counts every row, including those without a serial or a readable time.
  figures.attempts = rows.size();
  if (rows.empty()) return figures;

  std::vector<const AttemptRow*> ordered;
  for (const AttemptRow& row : rows) ordered.push_back(&row);
  // The ISO form sorts as text in time order; the stable sort keeps the store's order among equal
  // times.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const AttemptRow* a, const AttemptRow* b) { return a->time < b->time; });
  // Kept as text, so these appear even when no time could be read.
  figures.firstTime = ordered.front()->time;
  figures.lastTime = ordered.back()->time;

  struct Group {
    GroupFigures figures;
    Chips chips;
  };
  Chips chips;
  std::map<std::string, Group> stations, recipes;
  std::map<std::string, GroupFigures> hours;
  std::map<std::string, size_t> failures;
  std::map<std::pair<std::string, std::string>, PortFigures> ports;
  std::optional<double> start, end;
  // A single unreadable time turns off boards per hour, since the span could then be wrong.
  bool timesRead = true;
  for (const AttemptRow* row : ordered) {
    const bool ok = row->result == "ok";
    const std::optional<double> began = SecondsOf(row->time);
    // Every unreadable time falls under the key "", so these attempts still add up in the hours.
    const std::string hour = began ? row->time.substr(0, kHourLength) : std::string();
    Group& station = stations[row->station];
    Group& recipe = recipes[row->recipe];
    ++station.figures.attempts;
    ++recipe.figures.attempts;
    ++hours[hour].attempts;
    std::vector<std::string>& versions = recipe.figures.recipeSha256s;
    const bool newVersion = std::find(versions.begin(), versions.end(), row->recipeSha256) == versions.end();
    // An empty SHA-256 is never listed; the others are listed once, in the order first seen.
    if (!row->recipeSha256.empty() && newVersion) versions.push_back(row->recipeSha256);
    if (row->chipSerial) {
      // One row feeds three tallies: the whole store, its station and its recipe; a recipe's chip
      // is still keyed by station.
      for (Chips* tally : {&chips, &station.chips, &recipe.chips}) CountAttempt(*tally, *row, ok, hour);
    } else {
      ++figures.withoutSerial;
    }
    // Failures are keyed by the result's text, so each outcome name is its own kind.
    if (!ok) ++failures[row->result];
    // Keyed by station too, so the same port name on two stations stays two entries.
    PortFigures& port = ports[{row->station, row->port}];
    port.station = row->station;
    port.port = row->port;
    ++port.attempts;
    port.failed += ok ? 0 : 1;
    if (began) {
      // The span runs from the earliest start to the latest end (start plus seconds), which need
      // not be the last row's end; value_or seeds both from the first readable row.
      start = std::min(start.value_or(*began), *began);
      end = std::max(end.value_or(*began + row->seconds), *began + row->seconds);
    } else {
      timesRead = false;
    }
  }

  Settle(chips, figures);
  // start and end are set together, so end is present here; 30 chips done over 1800 s give 30 /
  // 0.5 = 60 an hour.
  if (timesRead && start && *end - *start >= kMinimumSpanSeconds) {
    figures.boardsPerHour = static_cast<double>(figures.chipsDone) / ((*end - *start) / 3600);
  }

  figures.failuresByKind.assign(failures.begin(), failures.end());
  // The map hands failures over in name order, and the stable sort by count keeps that order among
  // ties.
  std::stable_sort(figures.failuresByKind.begin(), figures.failuresByKind.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // The map already orders by (station, port), so ports with equal rates keep port-name order
  // after the sort below.
  for (auto& [key, port] : ports) {
    port.failurePercent = Percent(port.failed, port.attempts);
    figures.ports.push_back(std::move(port));
  }
  // Each station's ports together, the worst socket of each first: that is
  // the one to look at.
  std::stable_sort(figures.ports.begin(), figures.ports.end(), [](const PortFigures& a, const PortFigures& b) {
    if (a.station != b.station) return a.station < b.station;
    return a.failurePercent > b.failurePercent;
  });

  // Moves each group's figures out after giving them their key and chip counts; the groups are not
  // read afterwards.
  auto settled = [](std::map<std::string, Group>& groups) {
    std::vector<GroupFigures> list;
    for (auto& [key, group] : groups) {
      group.figures.key = key;
      Settle(group.chips, group.figures);
      list.push_back(std::move(group.figures));
    }
    return list;
  };
  figures.stations = settled(stations);
  figures.recipes = settled(recipes);
  std::map<std::string, Chips> chipsByHour;
  // Each chip goes to the hour of its last attempt, so every chip counts in exactly one hour.
  for (const auto& [key, chip] : chips) chipsByHour[chip.lastHour].emplace(key, chip);
  for (auto& [hour, group] : hours) {
    group.key = hour;
    // operator[] gives an hour without chips an empty map, leaving its first-pass rate empty.
    Settle(chipsByHour[hour], group);
    figures.hours.push_back(std::move(group));
  }
  return figures;
}

std::string ReportSummary(const std::vector<AttemptRow>& rows) {
  const ReportFigures figures = ComputeReport(rows);
  std::string out;
  auto line = [&out](std::string_view sentence) {
    out += sentence;
    out += '\n';
  };
  // Only reached with no rows at all, since every row counts as an attempt.
  if (figures.attempts == 0) {
    line(text::Say("没有符合条件的尝试记录"));
    return out;
  }
  line(text::Format("尝试: {} 次, 从 {} 到 {}", figures.attempts, figures.firstTime, figures.lastTime));
  line(text::Format("芯片: {} 完成, {} 失败", figures.chipsDone, figures.chipsFailed));
  if (figures.withoutSerial > 0) line(text::Format("未读到序列号的尝试: {} 次", figures.withoutSerial));
  if (figures.firstPassPercent) {
    line(text::Format("首次通过率: {:.1f}% ({}/{})", *figures.firstPassPercent, figures.firstPass, figures.chips));
  } else {
    line(text::Say("首次通过率: 没有芯片, 无法计算"));
  }
  if (figures.boardsPerHour) {
    line(text::Format("产能: 每小时 {:.1f} 块", *figures.boardsPerHour));
  } else {
    line(text::Say("产能: 记录跨度不足一分钟, 不计算"));
  }
  if (figures.failuresByKind.empty()) line(text::Say("失败: 无"));
  for (const auto& [kind, count] : figures.failuresByKind) line(text::Format("失败原因 {}: {} 次", kind, count));
  for (const PortFigures& port : figures.ports) {
    line(text::Format("工作站 {} 端口 {}: {} 次尝试, {} 次失败, 失败率 {:.1f}%", port.station, port.port, port.attempts,
                      port.failed, port.failurePercent));
  }

  // The breakdowns follow the lines above, which stay as they were for the
  // scripts that read them. Each is left out where it would only repeat the
  // totals (one station; one recipe in one version; one hour), so a lone
  // station's summary reads as it always has.
  auto item = [&line](std::string_view sentence) { line("  " + std::string(sentence)); };
  if (figures.stations.size() > 1) {
    line(text::Say("按工作站:"));
    for (const GroupFigures& station : figures.stations) {
      if (station.firstPassPercent) {
        item(text::Format("工作站 {}: {} 次尝试, 芯片 {} 完成, {} 失败, 首次通过率 {:.1f}% ({}/{})", station.key,
                          station.attempts, station.chipsDone, station.chipsFailed, *station.firstPassPercent,
                          station.firstPass, station.chips));
      } else {
        item(text::Format("工作站 {}: {} 次尝试, 没有芯片, 首次通过率无法计算", station.key, station.attempts));
      }
    }
  }
  // front() is safe here: with at least one attempt there is at least one recipe group.
  if (figures.recipes.size() > 1 || figures.recipes.front().recipeSha256s.size() > 1) {
    line(text::Say("按配方:"));
    for (const GroupFigures& recipe : figures.recipes) {
      std::string versions;
      for (const std::string& sha : recipe.recipeSha256s) {
        versions += (versions.empty() ? "" : ", ") + sha.substr(0, kShortSha256Length);
      }
      // A recipe whose rows carry no SHA-256 shows "-".
      if (versions.empty()) versions = "-";
      if (recipe.firstPassPercent) {
        item(text::Format("配方 {} (SHA-256 {}): {} 次尝试, 芯片 {} 完成, {} 失败, 首次通过率 {:.1f}% ({}/{})",
                          recipe.key, versions, recipe.attempts, recipe.chipsDone, recipe.chipsFailed,
                          *recipe.firstPassPercent, recipe.firstPass, recipe.chips));
      } else {
        item(text::Format("配方 {} (SHA-256 {}): {} 次尝试, 没有芯片, 首次通过率无法计算", recipe.key, versions,
                          recipe.attempts));
      }
    }
  }
  if (figures.hours.size() > 1) {
    line(text::Say("按小时 (UTC, 芯片计入其最后一次尝试所在的小时):"));
    for (const GroupFigures& hour : figures.hours) {
      // The key "" holds the attempts whose time could not be read.
      if (hour.key.empty()) {
        item(text::Format("时间无法识别的尝试: {} 次, 芯片 {} 完成, {} 失败", hour.attempts, hour.chipsDone,
                          hour.chipsFailed));
      } else {
        item(text::Format("{} 时: {} 次尝试, 芯片 {} 完成, {} 失败", hour.key, hour.attempts, hour.chipsDone,
                          hour.chipsFailed));
      }
    }
  }
  return out;
}

std::string ReportJsonLines(const std::vector<AttemptRow>& rows) {
  using Json = nlohmann::ordered_json;
  // A missing serial or id is written as null, not as an empty string.
  auto orNull = [](const std::optional<uint32_t>& value) { return value ? Json(Hex32(value)) : Json(nullptr); };
  // Rounds to whole milliseconds: 1.23456 becomes 1.235.
  auto milliseconds = [](double seconds) { return std::round(seconds * 1000) / 1000; };
  std::string out;
  for (const AttemptRow& row : rows) {
    Json json;
    json["time"] = row.time;
    json["station"] = row.station;
    json["port"] = row.port;
    json["recipe"] = row.recipe;
    json["recipe_sha256"] = row.recipeSha256;
    json["chip_serial"] = orNull(row.chipSerial);
    json["chip_id"] = orNull(row.chipId);
    json["boot_version"] = row.bootVersion ? Json(*row.bootVersion) : Json(nullptr);
    json["attempt"] = row.attempt;
    json["result"] = row.result;
    json["number"] = row.number ? Json(*row.number) : Json(nullptr);
    json["seconds"] = milliseconds(row.seconds);
    json["tool_version"] = row.toolVersion;
    json["steps"] = Json::array();
    for (const store::StepRow& step : row.steps) {
      // steps is always an array, empty for a row without steps, never null.
      json["steps"].push_back({{"name", step.name}, {"status", step.status}, {"seconds", milliseconds(step.seconds)}});
    }
    json["images"] = Json::array();
    for (const store::ImageRow& image : row.images) {
      json["images"].push_back(
          {{"kind", image.kind}, {"length", image.length}, {"crc", text::Format("0x{:04X}", image.crc)}});
    }
    // Last, so a line still begins as it always has.
    if (!row.id.empty()) json["id"] = row.id;
    // Replacement characters for bytes that are not UTF-8 (a port's name is
    // the system's): one bad name must not stop the whole report.
    out += json.dump(-1, ' ', false, Json::error_handler_t::replace);
    out += '\n';
  }
  return out;
}

std::string ReportCsv(const std::vector<AttemptRow>& rows) {
  // The 14 header names must stay in the same order as the fields below.
  std::string out =
      "time,station,port,recipe,recipe_sha256,chip_serial,chip_id,boot_version,attempt,result,number,seconds,"
      "tool_version,id\r\n";
  for (const AttemptRow& row : rows) {
    // Missing optionals become empty fields, so every line has all 14 columns.
    const std::string fields[] = {row.time,
                                  row.station,
                                  row.port,
                                  row.recipe,
                                  row.recipeSha256,
                                  Hex32(row.chipSerial),
                                  Hex32(row.chipId),
                                  row.bootVersion.value_or(""),
                                  text::Format("{}", row.attempt),
                                  row.result,
                                  row.number ? text::Format("{}", *row.number) : std::string(),
                                  text::Format("{:.3f}", row.seconds),
                                  row.toolVersion,
                                  row.id};
    bool first = true;
    for (const std::string& field : fields) {
      if (!first) out += ',';
      first = false;
      out += CsvField(field);
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace corvel::station
