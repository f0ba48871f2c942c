/*
 * Writes run records as JSON, either collected and written as one document at Finish (kDocument)
 * or written and flushed as one line per Add (kLines). Open chooses the stream: a duplicate of
 * stdout for "-", otherwise the file, opened for append in line mode. Add may come from many port
 * threads and is serialised by one mutex, and Finish must follow the last Add, because it writes
 * the document, flushes and closes. The first write failure is kept in writeError_; later line
 * writes are skipped and Finish returns that failure. Every object written starts with the tool,
 * version and command line.
 */
#include "cli/json_output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/version.h"
#include "cli/output_stream.h"
#include "text/message.h"

namespace corvel::cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kTool = "corvel-dl";
constexpr text::Message<std::string_view, std::string_view> kCannotOpen = "无法打开JSON输出 {}: {}";
constexpr text::Message<std::string_view, std::string_view> kCannotWrite = "无法写入JSON输出 {}: {}";

// Rounds to three decimals, e.g. 1.23456 becomes 1.235; the value stays in seconds.
double Milliseconds(double seconds) { return std::round(seconds * 1000) / 1000; }

// ordered_json keeps keys in insertion order. serial, chip_id, boot_version and usb appear only
// when set, while steps and images are always arrays, empty when there are none.
Json RecordFields(const RunRecord& record) {
  Json json;
  json["port"] = record.port;
  json["exit_status"] = record.exitStatus;
  json["result"] = std::string(OutcomeName(record.result));
  // Eight upper-case hex digits with a prefix, e.g. 0x1A2B gives "0x00001A2B".
  if (record.serial) json["serial"] = text::Format("0x{:08X}", *record.serial);
  if (record.chipId) json["chip_id"] = text::Format("0x{:08X}", *record.chipId);
  if (record.bootVersion) json["boot_version"] = *record.bootVersion;
  if (record.usb) {
    // USB ids are four lower-case hex digits with no prefix, unlike the serial, chip id and CRC.
    json["usb"] = {{"vendor_id", text::Format("{:04x}", record.usb->vendorId)},
                   {"product_id", text::Format("{:04x}", record.usb->productId)},
                   {"manufacturer", record.usb->manufacturer},
                   {"product", record.usb->product},
                   {"serial", record.usb->serialNumber}};
  }
  json["start"] = record.startTime;
  json["seconds"] = Milliseconds(record.seconds);
  json["steps"] = Json::array();
  for (const StepRecord& step : record.steps) {
    json["steps"].push_back({{"name", step.name},
                             {"status", std::string(OutcomeName(step.status))},
                             {"seconds", Milliseconds(step.seconds)}});
  }
  json["images"] = Json::array();
  for (const ImageRecord& image : record.images) {
    json["images"].push_back(
        {{"kind", image.kind}, {"length", image.length}, {"crc", text::Format("0x{:04X}", image.crc)}, {"tag", image.tag}});
  }
  return json;
}

// In line mode every line repeats this header before the record's fields; in document mode it
// appears once, above the runs array.
Json Header(const std::vector<std::string>& command) {
  return {{"tool", kTool}, {"version", CORVEL_VERSION}, {"command", command}};
}

// A tag read from a file may hold bytes that are not UTF-8: they become
// U+FFFD rather than an exception.
std::string Dump(const Json& json, int indent) {
  // Indent -1 gives one compact line for kLines; indent 2 gives the indented document.
  return json.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// In messages, stdout is shown by its translated word instead of "-".
std::string OutputName(const std::string& path) { return path == "-" ? std::string(text::Say("标准输出")) : path; }

Error WriteError(const std::string& name, int error) {
  return MakeError(ErrorKind::kIo, text::Format(kCannotWrite, name, std::strerror(error)));
}

}  // namespace

Result<std::unique_ptr<JsonOutput>> JsonOutput::Open(const std::string& path, Mode mode,
                                                     const std::vector<std::string>& command) {
  std::unique_ptr<JsonOutput> output(new JsonOutput);
  output->path_ = path;
  output->mode_ = mode;
  output->command_ = command;
  output->toStdout_ = path == "-";
  if (output->toStdout_) {
    // A stream of its own on stdout: the runner may point fd 1 at stderr for
    // the log lines once this is open.
    output->file_ = DuplicateStdout();
  } else {
    // Lines are appended so that a series of --repeat runs builds one log.
    output->file_ = OpenOutputStream(path, mode == Mode::kLines);
  }
  // errno is read at once, before another call can change it: EACCES or EPERM become kPermission,
  // ENOENT becomes kNotFound, and anything else becomes kIo.
  if (output->file_ == nullptr) {
    const int error = errno;
    const ErrorKind kind = error == EACCES || error == EPERM ? ErrorKind::kPermission
                           : error == ENOENT                 ? ErrorKind::kNotFound
                                                             : ErrorKind::kIo;
    const std::string name = OutputName(path);
    return MakeError(kind, text::Format(kCannotOpen, name, std::strerror(error)));
  }
  return output;
}

// Closes the file only if Finish has not; without Finish, document-mode records are never written.
JsonOutput::~JsonOutput() {
  if (file_ != nullptr) std::fclose(file_);
}

// In document mode the record is only stored for Finish. In line mode it is written and flushed
// under the mutex, so lines from different port threads never interleave.
void JsonOutput::Add(const RunRecord& record) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (mode_ == Mode::kDocument) {
    records_.push_back(record);
    return;
  }
  // After the first failure later lines are dropped, so the kept error stays the first.
  if (file_ == nullptr || writeError_) return;
  try {
    Json line = Header(command_);
    line.update(RecordFields(record));
    const std::string text = Dump(line, -1) + "\n";
    const SigpipeHeld held;
    // A short fwrite and a failed flush both count as failures; errno at that point supplies the
    // message.
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
      writeError_ = WriteError(OutputName(path_), errno);
    }
  } catch (const std::exception& error) {
    writeError_ = MakeError(ErrorKind::kIo, text::Format(kCannotWrite, OutputName(path_), error.what()));
  }
}

// Only the first call writes anything; later calls return the stored result.
Result<void> JsonOutput::Finish() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (finished_ || file_ == nullptr) return writeError_ ? Result<void>(*writeError_) : Result<void>();
  finished_ = true;
  const std::string name = OutputName(path_);
  const SigpipeHeld held;
  if (mode_ == Mode::kDocument && !writeError_) {
    try {
      // Records arrive in the order the runs end across threads; sorting by `order` restores run
      // order, and stable_sort keeps equal orders in arrival order.
      std::stable_sort(records_.begin(), records_.end(),
                       [](const RunRecord& a, const RunRecord& b) { return a.order < b.order; });
      Json document = Header(command_);
      document["runs"] = Json::array();
      for (const RunRecord& record : records_) document["runs"].push_back(RecordFields(record));
      const std::string text = Dump(document, 2) + "\n";
      if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) writeError_ = WriteError(name, errno);
    } catch (const std::exception& error) {
      writeError_ = MakeError(ErrorKind::kIo, text::Format(kCannotWrite, name, error.what()));
    }
  }
  // A full disk often shows only when the buffer goes out.
  if (std::fflush(file_) != 0 && !writeError_) writeError_ = WriteError(name, errno);
  // Closed even after an earlier failure; file_ is cleared so that the destructor does not close
  // it again.
  if (std::fclose(file_) != 0 && !writeError_) writeError_ = WriteError(name, errno);
  file_ = nullptr;
  return writeError_ ? Result<void>(*writeError_) : Result<void>();
}

}  // namespace corvel::cli
