/*
 * Builds the table printed at the end of a run: a header row plus one row per record, with each
 * column padded to its widest cell. A total line follows, counting records whose result is kOk as
 * done and all others as failed.
 */
#include "cli/run_summary.h"

#include <algorithm>
#include <array>

#include "cli/port_set.h"
#include "text/message.h"

namespace corvel::cli {

std::string FormatSummary(const std::vector<RunRecord>& records) {
  using Row = std::array<std::string, 4>;
  std::vector<Row> rows = {{"port", "result", "serial", "seconds"}};
  size_t done = 0;
  for (const RunRecord& record : records) {
    // A record with no serial shows "-"; otherwise the serial is eight uppercase hex digits.
    const std::string serial = record.serial ? text::Format("0x{:08X}", *record.serial) : "-";
    const std::string seconds = text::Format("{:.1f}", record.seconds);
    const bool ok = record.result == Outcome::kOk;
    if (ok) ++done;
    const std::string result = ok ? "done" : std::string(OutcomeName(record.result));
    rows.push_back({PortShortName(record.port), result, serial, seconds});
  }
  std::array<size_t, 4> width{};
  for (const Row& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  }
  std::string summary;
  for (const Row& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      std::string cell = row[i];
      // Seconds line up on the right, the rest on the left.
      if (i + 1 == row.size()) {
        cell.insert(0, width[i] - cell.size(), ' ');
      } else {
        // Each left column gets two spaces of gap. For example, with a width of 4, "COM7" becomes
        // "COM7" followed by two spaces.
        cell.append(width[i] - cell.size() + 2, ' ');
      }
      line += cell;
    }
    summary += line + "\n";
  }
  text::FormatTo(summary, "total: {} ports, {} done, {} failed\n", records.size(), done, records.size() - done);
  return summary;
}

}  // namespace corvel::cli
