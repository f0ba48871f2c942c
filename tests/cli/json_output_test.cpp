// --json: the writer's records and failures, checked against the published
// schema, and the real corvel-dl writing one for a simulated chip.
#include "cli/json_output.h"

// GCC 12 at -O1 with the sanitizers warns falsely inside std::regex's own
// std::function members; the schema check's patterns need std::regex.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <algorithm>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/version.h"
#include "link/crc16.h"
#include "program/hex_reader.h"
#include "sim/faults.h"
#include "tests/support/sim_chip.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_process.h"

namespace corvel::cli {
namespace {

using Json = nlohmann::json;

using testing::ReadAll;

// The part of JSON Schema that docs/run-record.schema.json uses. A keyword it
// does not know fails the check, so the schema cannot outgrow it unnoticed.
class SchemaCheck {
 public:
  // Parses the schema file at CORVEL_SCHEMA once. root_ is both the schema that Check starts from
  // and the document that every $ref is resolved against. A schema file that is not valid JSON
  // makes Json::parse throw, which fails the test that built the checker.
  SchemaCheck() : root_(Json::parse(ReadAll(CORVEL_SCHEMA))) {}

  // Empty when `value` matches; else where and why not.
  std::string Check(const Json& value) const { return Check(root_, value, "$"); }

 private:
  // Maps the schema's type names onto nlohmann's type tests. Any other name, "null" included,
  // returns false, so the value fails. "integer" needs a stored integer, so 1.5 fails it, while
  // "number" also accepts integers.
  static bool HasType(const Json& value, const std::string& type) {
    if (type == "object") return value.is_object();
    if (type == "array") return value.is_array();
    if (type == "string") return value.is_string();
    if (type == "integer") return value.is_number_integer();
    if (type == "number") return value.is_number();
    if (type == "boolean") return value.is_boolean();
    return false;
  }

  // Walks the schema object's keywords one at a time and returns the first failure, with `at` as
  // the path so far, such as "$.runs[0].serial". Each keyword is judged on its own. A keyword that
  // does not fit the value's type, such as pattern on a number or required on an array, passes,
  // which leaves "type" to catch the mismatch.
  std::string Check(const Json& schema, const Json& value, const std::string& at) const {
    for (const auto& [key, rule] : schema.items()) {
      std::string failure;
      if (key == "$ref") {
        // Only local references are resolved. substr(1) drops the leading '#', so "#/$defs/run"
        // becomes the pointer "/$defs/run" into root_. at() throws if that pointer names nothing.
        failure = Check(root_.at(Json::json_pointer(rule.get<std::string>().substr(1))), value, at);
      } else if (key == "allOf") {
        for (const Json& part : rule) {
          // allOf stops at the first part that fails, and that part's message becomes this
          // keyword's failure.
          if (failure = Check(part, value, at); !failure.empty()) break;
        }
      } else if (key == "oneOf") {
        int matches = 0;
        // Every part is tried and the matches are counted. Both zero and two or more fail, for
        // example "$.runs[0]: matches 2 of oneOf". The parts' own messages are dropped.
        for (const Json& part : rule) matches += Check(part, value, at).empty() ? 1 : 0;
        if (matches != 1) failure = at + ": matches " + std::to_string(matches) + " of oneOf";
      } else if (key == "type") {
        if (!HasType(value, rule.get<std::string>())) failure = at + ": not " + rule.get<std::string>();
      } else if (key == "const" || key == "enum") {
        // const compares the whole value. enum looks for an equal element in the rule's array.
        const bool found = key == "const" ? value == rule : std::find(rule.begin(), rule.end(), value) != rule.end();
        if (!found) failure = at + ": " + value.dump() + " not allowed";
      } else if (key == "pattern") {
        // regex_search finds the pattern anywhere in the string, so only a pattern anchored with ^
        // and $ constrains the whole value. Values that are not strings pass.
        if (value.is_string() && !std::regex_search(value.get<std::string>(), std::regex(rule.get<std::string>()))) {
          failure = at + ": " + value.dump() + " does not match " + rule.get<std::string>();
        }
      } else if (key == "minimum") {
        // The value and the limit are compared as doubles. Values that are not numbers pass.
        if (value.is_number() && value.get<double>() < rule.get<double>()) failure = at + ": below minimum";
      } else if (key == "required") {
        for (const Json& name : rule) {
          // The loop does not break, so when several names are missing the message names the last
          // one. Only objects are checked.
          if (value.is_object() && !value.contains(name.get<std::string>())) failure = at + ": no " + name.dump();
        }
      } else if (key == "properties") {
        for (const auto& [name, part] : rule.items()) {
          // A listed property that is absent is skipped here, because presence is required's job.
          // Members that are not listed are never refused.
          if (!value.is_object() || !value.contains(name)) continue;
          if (failure = Check(part, value.at(name), at + "." + name); !failure.empty()) break;
        }
      } else if (key == "items") {
        // The one item schema is applied to each element in turn. The walk stops at the first
        // failing element, whose index goes into the path, as in "$.steps[1]".
        for (size_t i = 0; value.is_array() && i < value.size() && failure.empty(); ++i) {
          failure = Check(rule, value.at(i), at + "[" + std::to_string(i) + "]");
        }
      } else if (key != "$schema" && key != "$id" && key != "$defs" && key != "title" && key != "description" &&
                 key != "format") {
        // Keywords that only annotate are ignored. Any other keyword, even one the value would
        // satisfy, fails the whole check.
        failure = "unknown keyword " + key;
      }
      if (!failure.empty()) return failure;
    }
    return "";
  }

  Json root_;
};

// Every optional field is set. The expected JSON in kFullRecord shows how the writer formats each
// one: the serial as eight uppercase hex digits, USB ids as four lowercase ones, and times rounded
// to three decimals.
RunRecord FullRecord() {
  RunRecord record;
  // order has no JSON member of its own. The document test adds this record first, yet expects it
  // after BareRecord, whose order is left at its default, so the document is ordered by order and
  // not by the order of Add calls.
  record.order = 1;
  record.port = "/dev/ttyUSB0";
  record.exitStatus = 1;
  record.result = Outcome::kChipRefused;
  // Expected as "0x0000ABCD": zero-padded to eight digits.
  record.serial = 0xABCD;
  record.chipId = 0x0C0B1E51;
  record.bootVersion = "V1.2";
  record.usb = UsbRecord{0x10C4, 0xEA60, "Silicon Labs", "CP2102 USB to UART", "0001"};
  record.startTime = "2026-12-10T17:45:51.123Z";
  // Expected as 12.346. The step time 0.0012 likewise becomes 0.001.
  record.seconds = 12.3456;
  record.steps = {{"open", Outcome::kOk, 0.0012}, {"app", Outcome::kNoAnswer, 3.5}};
  // The crc 0x04E5 is expected as "0x04E5", keeping four digits. The schema test shows that
  // "0x4E5" is refused.
  record.images = {{"app", 6144, 0x04E5, "demo"}};
  return record;
}

// The run object the writer must produce for FullRecord, without the tool, version and command
// header that each mode adds.
const Json kFullRecord = {
    {"port", "/dev/ttyUSB0"},
    {"exit_status", 1},
    {"result", "chip-refused"},
    {"serial", "0x0000ABCD"},
    {"chip_id", "0x0C0B1E51"},
    {"boot_version", "V1.2"},
    {"usb",
     {{"vendor_id", "10c4"},
      {"product_id", "ea60"},
      {"manufacturer", "Silicon Labs"},
      {"product", "CP2102 USB to UART"},
      {"serial", "0001"}}},
    {"start", "2026-12-10T17:45:51.123Z"},
    {"seconds", 12.346},
    {"steps", {{{"name", "open"}, {"status", "ok"}, {"seconds", 0.001}}, {{"name", "app"}, {"status", "no-answer"}, {"seconds", 3.5}}}},
    {"images", {{{"kind", "app"}, {"length", 6144}, {"crc", "0x04E5"}, {"tag", "demo"}}}},
};

// A run that read nothing: none of the optional fields.
const Json kBareRecord = {{"port", "/dev/ttyUSB1"}, {"exit_status", 3}, {"result", "no-sync"}, {"start", ""},
                          {"seconds", 0.0},         {"steps", Json::array()}, {"images", Json::array()}};

// Only the fields every run has. kBareRecord shows the writer still emits start as "", seconds as
// 0.0 and empty arrays, and omits serial, chip_id, boot_version and usb.
RunRecord BareRecord() {
  RunRecord record;
  record.port = "/dev/ttyUSB1";
  record.exitStatus = 3;
  record.result = Outcome::kNoSync;
  return record;
}

// Passed to every Open and expected back verbatim under "command".
const std::vector<std::string> kCommand = {"corvel-dl", "-p", "/dev/ttyUSB*", "--json", "out.json", "info"};

// Adds a nonfatal failure carrying the error's text and returns nullptr, so the caller's
// ASSERT_TRUE then ends the test.
std::unique_ptr<JsonOutput> OpenOrFail(const std::string& path, JsonOutput::Mode mode) {
  auto opened = JsonOutput::Open(path, mode, kCommand);
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().text);
  return opened ? std::move(*opened) : nullptr;
}

TEST(JsonOutput, DocumentListsEveryFieldInTheOrderThePortsWereGiven) {
  testing::TempDir dir;
  const std::string path = dir.Path("runs.json");
  auto output = OpenOrFail(path, JsonOutput::Mode::kDocument);
  ASSERT_TRUE(output);
  EXPECT_FALSE(output->toStdout());
  output->Add(FullRecord());  // the second port ended first
  output->Add(BareRecord());
  // Document mode holds every run until Finish, so the file has no content yet.
  EXPECT_EQ(ReadAll(path), "");  // nothing before the last run has ended
  ASSERT_TRUE(output->Finish().ok());

  const Json document = Json::parse(ReadAll(path));
  const Json expected = {{"tool", "corvel-dl"}, {"version", CORVEL_VERSION}, {"command", kCommand},
                         {"runs", {kBareRecord, kFullRecord}}};
  EXPECT_EQ(document, expected) << document.dump(2);
  EXPECT_EQ(SchemaCheck().Check(document), "");
}

// Each loop pass opens the same file again in lines mode. Each Add must leave one complete line on
// disk at once, header included.
TEST(JsonOutput, LinesAreAppendedAndFlushedAsEachRunEnds) {
  testing::TempDir dir;
  // The file starts empty, so the first run's size check starts from zero.
  const std::string path = dir.Write("runs.jsonl", "");
  for (const RunRecord& record : {FullRecord(), BareRecord()}) {
    auto output = OpenOrFail(path, JsonOutput::Mode::kLines);
    ASSERT_TRUE(output);
    // The size is taken after Open, so the growth checked below comes from Add itself.
    const size_t before = ReadAll(path).size();
    output->Add(record);
    EXPECT_GT(ReadAll(path).size(), before);  // on disk before Finish
    ASSERT_TRUE(output->Finish().ok());
  }
  const std::vector<std::string> lines = testing::SplitLines(ReadAll(path));
  ASSERT_EQ(lines.size(), 2u);
  const SchemaCheck schema;
  const Json expected[] = {kFullRecord, kBareRecord};
  for (size_t i = 0; i < lines.size(); ++i) {
    Json line = Json::parse(lines[i]);
    EXPECT_EQ(schema.Check(line), "") << lines[i];
    EXPECT_EQ(line["tool"], "corvel-dl");
    EXPECT_EQ(line["version"], CORVEL_VERSION);
    EXPECT_EQ(line["command"], kCommand);
    // With the header removed, each line must equal the same run object that document mode writes.
    for (const char* header : {"tool", "version", "command"}) line.erase(header);
    EXPECT_EQ(line, expected[i]);
  }
}

// 0xFF is never valid UTF-8, and the trailing 0xC3 is a lead byte with no continuation byte.
// nlohmann's dump throws on such bytes by default, so the writer must serialise with replacement,
// which turns each bad byte into U+FFFD.
TEST(JsonOutput, BytesThatAreNotUtf8AreReplacedNotThrown) {
  for (const JsonOutput::Mode mode : {JsonOutput::Mode::kDocument, JsonOutput::Mode::kLines}) {
    testing::TempDir dir;
    const std::string path = dir.Path("runs.json");
    auto output = OpenOrFail(path, mode);
    ASSERT_TRUE(output);
    RunRecord record = BareRecord();
    record.images = {{"user", 2, 0x1234, "\xFF" "ab\xC3"}};
    output->Add(record);
    ASSERT_TRUE(output->Finish().ok());
    const Json written = Json::parse(ReadAll(path));
    // Document mode nests the run under "runs". Lines mode writes the run as the top-level object,
    // and the whole file parses because it holds a single line.
    const Json& run = mode == JsonOutput::Mode::kDocument ? written["runs"][0] : written;
    EXPECT_EQ(run["images"][0]["tag"], "\uFFFD" "ab\uFFFD");
  }
}

TEST(JsonOutput, WriteFailuresAreReturnedNotThrown) {
  testing::TempDir dir;
  // Open fails where the file cannot be made.
  struct OpenRow {
    std::string path;
    ErrorKind kind;
  };
  // A path in a missing directory gives kNotFound, and a directory given as the path gives kIo.
  for (const OpenRow& row : {OpenRow{dir.Path("missing/runs.json"), ErrorKind::kNotFound}, OpenRow{dir.path(), ErrorKind::kIo}}) {
    auto opened = JsonOutput::Open(row.path, JsonOutput::Mode::kDocument, kCommand);
    ASSERT_FALSE(opened) << row.path;
    EXPECT_EQ(opened.error().kind, row.kind) << row.path;
    // rfind(..., 0) == 0 tests that the text starts with the prefix. Whatever follows ": " is not
    // checked.
    EXPECT_EQ(opened.error().text.rfind("无法打开JSON输出 " + row.path + ": ", 0), 0u) << opened.error().text;
  }
  // Writing fails on a full disk, and on stdout when nobody reads it any more.
  struct WriteRow {
    std::unique_ptr<JsonOutput> output;
    std::string name;
  };
  std::vector<WriteRow> rows;
  for (const JsonOutput::Mode mode : {JsonOutput::Mode::kDocument, JsonOutput::Mode::kLines}) {
    // /dev/full opens normally, but writes to it fail for lack of space, so the failure can only
    // surface once data is written.
    rows.push_back({OpenOrFail("/dev/full", mode), "/dev/full"});
  }
  int pipeEnds[2];
  // The read end is closed at once, so any write to this pipe fails with EPIPE.
  ASSERT_EQ(pipe(pipeEnds), 0);
  close(pipeEnds[0]);
  const int savedStdout = dup(STDOUT_FILENO);
  // Buffered stdout is flushed while fd 1 is still the real stdout, so test output already printed
  // is not lost into the dead pipe.
  std::fflush(stdout);
  dup2(pipeEnds[1], STDOUT_FILENO);
  for (const JsonOutput::Mode mode : {JsonOutput::Mode::kDocument, JsonOutput::Mode::kLines}) {
    // "-" selects stdout, and errors name it by the label kept in row.name. fd 1 is the pipe only
    // during these Opens.
    rows.push_back({OpenOrFail("-", mode), "标准输出"});
  }
  // Finish runs after fd 1 is restored, so these rows fail only if the writer kept hold of the
  // pipe it saw at Open.
  dup2(savedStdout, STDOUT_FILENO);
  close(savedStdout);
  close(pipeEnds[1]);
  for (WriteRow& row : rows) {
    ASSERT_TRUE(row.output);
    row.output->Add(FullRecord());
    // In both modes the error must come back from Finish, even where the write itself happened
    // during Add.
    const Result<void> finished = row.output->Finish();
    ASSERT_FALSE(finished.ok()) << row.name;
    EXPECT_EQ(finished.error().kind, ErrorKind::kIo);
    EXPECT_EQ(finished.error().text.rfind("无法写入JSON输出 " + row.name + ": ", 0), 0u) << finished.error().text;
  }
}

// The checker has teeth: each row breaks one rule of the schema.
TEST(JsonOutput, SchemaRefusesWhatItForbids) {
  // The unchanged document must pass first, so that each row's failure comes from its single
  // change.
  const Json good = {{"tool", "corvel-dl"}, {"version", CORVEL_VERSION}, {"command", kCommand}, {"runs", {kFullRecord}}};
  const SchemaCheck schema;
  ASSERT_EQ(schema.Check(good), "");
  struct Row {
    const char* pointer;
    Json value;  // null: the member is removed
  };
  // The changes are: a four-digit serial, a lowercase chip id, an unknown result, a three-digit
  // crc, a length given as a string, a fractional exit status, an unknown step status, an
  // uppercase vendor id, a missing port, an unknown image kind, another tool name, and no runs at
  // all.
  const Row rows[] = {
      {"/runs/0/serial", "0xABCD"},        {"/runs/0/chip_id", "0x0c0b1e51"}, {"/runs/0/result", "fine"},
      {"/runs/0/images/0/crc", "0x4E5"},   {"/runs/0/images/0/length", "6144"}, {"/runs/0/exit_status", 1.5},
      {"/runs/0/steps/0/status", "done"},  {"/runs/0/usb/vendor_id", "10C4"}, {"/runs/0/port", nullptr},
      {"/runs/0/images/0/kind", "image"},  {"/tool", "other"},                 {"/runs", nullptr},
  };
  for (const Row& row : rows) {
    Json bad = good;
    const Json::json_pointer pointer(row.pointer);
    if (row.value.is_null()) {
      // The member is erased from its parent. For example, "/runs/0/port" has the parent "/runs/0"
      // and the key "port".
      bad[pointer.parent_pointer()].erase(pointer.back());
    } else {
      // operator[] with a pointer overwrites the member that is already there.
      bad[pointer] = row.value;
    }
    EXPECT_NE(schema.Check(bad), "") << row.pointer;
  }
}

// The real corvel-dl: the document on stdout, the log lines on stderr.
TEST(JsonOutput, CorvelDlWritesTheRunsRecordToStdout) {
  const std::string hex = std::string(CORVEL_EXAMPLES) + "/app_demo.hex";
  // The same hex file is read here so that the expected length and CRC do not come from the tool.
  const auto image = program::ReadHexImageFile(hex);
  ASSERT_TRUE(image);
  // With "-", the JSON goes to stdout, so any log line on stdout would make the parse below fail.
  corvel::testing::Tool download({"--sim", "--json", "-", "download", "--app", hex});
  ASSERT_EQ(download.Wait(), 0) << download.err();
  // allow_exceptions=false returns a discarded value instead of throwing, so the assert can print
  // what was written.
  const Json document = Json::parse(download.out(), nullptr, false);
  ASSERT_FALSE(document.is_discarded()) << download.out();
  EXPECT_EQ(SchemaCheck().Check(document), "");
  ASSERT_EQ(document["runs"].size(), 1u);
  const Json& run = document["runs"][0];
  EXPECT_EQ(run["result"], "ok");
  EXPECT_EQ(run["exit_status"], 0);
  // The download's own steps end with its image, before the disconnect.
  ASSERT_GE(run["steps"].size(), 2u);
  // The second-to-last step, because the last one is the disconnect.
  const Json& appStep = run["steps"][run["steps"].size() - 2];
  EXPECT_EQ(appStep["name"], "app");
  EXPECT_EQ(appStep["status"], "ok");
  EXPECT_EQ(run["steps"].back()["name"], "disconnect");
  ASSERT_EQ(run["images"].size(), 1u);
  char crc[8];
  // Crc16 yields 16 bits, so "0x" plus four padded digits and the NUL fit the 8 bytes. For
  // example, 0x4E5 prints as "0x04E5".
  std::snprintf(crc, sizeof crc, "0x%04X", link::Crc16(image->data.data(), image->length()));
  EXPECT_EQ(run["images"][0], Json({{"kind", "app"}, {"length", image->length()}, {"crc", crc}, {"tag", "demo"}}));
  for (const char* line : {"芯片连接成功!\n", "文件传输结束:编程成功!\n", "芯片断开连接!\n"}) {
    EXPECT_NE(download.err().find(line), std::string::npos) << download.err();
  }

  // The subcommand comes before its options here, so that order must be accepted too.
  corvel::testing::Tool info({"info", "--sim", "--json", "-"});
  ASSERT_EQ(info.Wait(), 0) << info.err();
  const Json identity = Json::parse(info.out(), nullptr, false);
  ASSERT_FALSE(identity.is_discarded()) << info.out();
  EXPECT_EQ(identity["runs"][0]["serial"], "0x12345678");
  EXPECT_EQ(identity["runs"][0]["chip_id"], "0x0C0B1E51");
  EXPECT_EQ(identity["runs"][0]["boot_version"], "V1.2");
}

// Each verify is a step of its own; a byte read back wrong is the run's result.
TEST(JsonOutput, VerifyStepsAndTheMismatchResult) {
  const std::string hex = std::string(CORVEL_EXAMPLES) + "/app_demo.hex";
  const std::string user = std::string(CORVEL_EXAMPLES) + "/user_data.cfg";
  // The demo application's first byte has its low bit set.
  corvel::testing::SimChip chip;
  // The fault goes into the shared chip model before any tool runs. All three runs below use this
  // one chip, so its memory carries over from one run to the next.
  chip.server.WithModel([](sim::ChipModel& m) { ASSERT_TRUE(sim::ParseFault("stuck-bit:0x16000", m.faults()).ok()); });
  // Reduces a run to its (name, status) pairs in the order they were written.
  const auto steps = [](const Json& run) {
    std::vector<std::pair<std::string, std::string>> named;
    for (const Json& step : run["steps"]) named.emplace_back(step["name"], step["status"]);
    return named;
  };
  using Steps = std::vector<std::pair<std::string, std::string>>;

  // With user data only, the fault does not come into play and every step is ok.
  corvel::testing::Tool passed({"-p", chip.path, "--json", "-", "download", "--verify", "--user", user});
  EXPECT_EQ(passed.Wait(), 0) << passed.err();
  Json document = Json::parse(passed.out(), nullptr, false);
  ASSERT_FALSE(document.is_discarded()) << passed.out();
  EXPECT_EQ(SchemaCheck().Check(document), "");
  EXPECT_EQ(steps(document["runs"][0]), (Steps{{"open", "ok"}, {"connect", "ok"}, {"serial", "ok"}, {"download", "ok"},
                                                {"user", "ok"}, {"verify-user", "ok"}, {"disconnect", "ok"}}));

  // With the app first, its verify fails. The expected steps have no user step, so the run stops
  // after the failed verify and still disconnects. The exit status is 1.
  corvel::testing::Tool failed({"-p", chip.path, "--json", "-", "download", "--verify", "--app", hex, "--user", user});
  EXPECT_EQ(failed.Wait(), 1) << failed.err();
  document = Json::parse(failed.out(), nullptr, false);
  ASSERT_FALSE(document.is_discarded()) << failed.out();
  EXPECT_EQ(SchemaCheck().Check(document), "");
  const Json& run = document["runs"][0];
  EXPECT_EQ(run["result"], "mismatch");
  EXPECT_EQ(run["exit_status"], 1);
  EXPECT_EQ(steps(run), (Steps{{"open", "ok"}, {"connect", "ok"}, {"serial", "ok"}, {"download", "mismatch"},
                               {"app", "ok"}, {"verify-app", "mismatch"}, {"disconnect", "ok"}}));
  // The app image was written and verified but appears once, because the verify steps add no
  // image.
  EXPECT_EQ(run["images"].size(), 1u) << "a verify is no image";

  // The user data from the first run is still there.
  corvel::testing::Tool verified({"-p", chip.path, "--json", "-", "verify", "--user", user});
  EXPECT_EQ(verified.Wait(), 0) << verified.err();
  document = Json::parse(verified.out(), nullptr, false);
  ASSERT_FALSE(document.is_discarded()) << verified.out();
  EXPECT_EQ(SchemaCheck().Check(document), "");
  EXPECT_EQ(steps(document["runs"][0]), (Steps{{"open", "ok"}, {"connect", "ok"}, {"serial", "ok"}, {"verify", "ok"},
                                                {"verify-user", "ok"}, {"disconnect", "ok"}}));
}

}  // namespace
}  // namespace corvel::cli
