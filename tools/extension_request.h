// The extension area's operations as typed requests. Each option has a pure
// parse (the area's inputs to its request, or the lines that refuse it) and
// an execute (extension_ops.h). The window's boxes and corvel-dl's arguments
// are two readings of the same inputs: the same input gives the same
// request, and whatever either refuses is refused before a port is touched.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tools/extension_options.h"
#include "tools/load_file.h"

namespace corvel::tools {

// A number and the text its log line shows: an address or a value as
// normalised ("0x" in front), a length as given.
struct ShownNumber {
  uint32_t value = 0;
  std::string text;
  bool operator==(const ShownNumber&) const = default;
};

struct FullEraseRequest {
  bool operator==(const FullEraseRequest&) const = default;
};

enum class EraseBlock : uint8_t { kPage, kSector };

// Page erase and sector erase: the length a whole number of blocks that the
// 16-bit field carries.
struct BlockEraseRequest {
  EraseBlock block = EraseBlock::kPage;
  ShownNumber address;
  ShownNumber length;
  bool operator==(const BlockEraseRequest&) const = default;
};

// 1 to 256 bytes.
struct ReadFlashRequest {
  ShownNumber address;
  ShownNumber length;
  bool operator==(const ReadFlashRequest&) const = default;
};

// 1 to 256 bytes, copied from the load: the request outlives a reload.
struct WriteFlashRequest {
  ShownNumber address;
  std::vector<uint8_t> bytes;
  bool operator==(const WriteFlashRequest&) const = default;
};

struct ReadRegisterRequest {
  ShownNumber address;
  bool operator==(const ReadRegisterRequest&) const = default;
};

struct WriteRegisterRequest {
  ShownNumber address;
  ShownNumber value;
  bool operator==(const WriteRegisterRequest&) const = default;
};

// `page` 1 to 3 in the OTP requests; the address at most 512, the read's
// length at most what one answer carries.
struct ReadOtpRequest {
  uint8_t page = 1;
  ShownNumber address;
  ShownNumber length;
  bool operator==(const ReadOtpRequest&) const = default;
};

struct WriteOtpRequest {
  uint8_t page = 1;
  ShownNumber address;
  std::vector<uint8_t> bytes;  // 1 to 256
  bool operator==(const WriteOtpRequest&) const = default;
};

struct LockOtpRequest {
  uint8_t page = 1;
  bool operator==(const LockOtpRequest&) const = default;
};

struct EraseOtpRequest {
  uint8_t page = 1;
  bool operator==(const EraseOtpRequest&) const = default;
};

using ExtensionRequest =
    std::variant<FullEraseRequest, BlockEraseRequest, ReadFlashRequest, WriteFlashRequest, ReadRegisterRequest,
                 WriteRegisterRequest, ReadOtpRequest, WriteOtpRequest, LockOtpRequest, EraseOtpRequest>;

// Why a parse gave no request, and what shows it.
struct ExtensionRefusal {
  // Logged in this order: an option that announces itself before a check
  // logs the announcement first, the refusal last. None for no option.
  std::vector<std::string> lines;
  // corvel-dl: the message naming an argument its whole reading refused,
  // for stderr. It comes only where the option's own checks passed, so
  // with no lines.
  std::optional<std::string> argumentError;
  bool operator==(const ExtensionRefusal&) const = default;
};

class ExtensionParse {
 public:
  ExtensionParse(ExtensionRequest request) : result_(std::move(request)) {}
  ExtensionParse(ExtensionRefusal refusal) : result_(std::move(refusal)) {}

  // Null when refused.
  const ExtensionRequest* request() const { return std::get_if<ExtensionRequest>(&result_); }
  // Null when every check passed.
  const ExtensionRefusal* refusal() const { return std::get_if<ExtensionRefusal>(&result_); }

  bool operator==(const ExtensionParse&) const = default;

 private:
  std::variant<ExtensionRefusal, ExtensionRequest> result_;
};

// The window's boxes as they are, whatever their enabled state.
struct ExtensionBoxTexts {
  int option = -1;          // option list selection; -1 (or anything outside the list): nothing selected
  std::string addressText;  // address edit
  std::string lengthText;   // length edit
  std::string dataText;     // data edit
  int pageIndex = -1;       // page list selection: 0, 1, 2 are pages 1, 2, 3; anything else is none
  std::optional<LoadedData> loaded;  // empty until a load file was loaded
};

// The window's lenient reading of its boxes (text/number_text.h: the
// address and the data normalised, then read as hexadecimal, "0X1000" thus
// as 0; the length as decimal up to its first other character), then the
// option's checks. Nothing selected: refused without a line.
ExtensionParse ParseExtensionBoxes(const ExtensionBoxTexts& boxes);

// corvel-dl's arguments, indexed by ExtensionBox; a box the option does not
// take is not read. The load file's path is the front end's: it reads the
// file and passes the bytes as `loaded`.
using ExtensionArguments = std::array<std::string, std::size(kExtensionBoxes)>;

// corvel-dl's whole reading of one argument (cli/argument_text.h): the
// message naming the argument when refused; it may rewrite an accepted text
// to what the window's reading takes for the same number ("0X" as "0x").
using ReadArgumentWhole = std::optional<std::string> (*)(ExtensionBox box, std::string& text);

// The command line's parse: every argument the option takes read whole by
// `readWhole`, and the option's checks over the same texts as the window's
// boxes would give them (PAGE "1" to "3" as the page list's items, anything
// else as no selection). The option's refusal comes first, with its lines;
// an argument the whole reading refused comes after, in its message.
ExtensionParse ParseExtensionArguments(ExtensionOption option, ExtensionArguments arguments,
                                       const LoadedData* loaded, ReadArgumentWhole readWhole);

}  // namespace corvel::tools
