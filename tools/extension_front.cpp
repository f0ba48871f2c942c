// What every option shares: the two readings of the area's inputs, the
// line forms, and the dispatch of a request to its execute.
#include <type_traits>
#include <utility>

#include "text/hex_pairs.h"
#include "text/message.h"
#include "text/number_text.h"
#include "tools/extension_ops.h"
#include "tools/extension_steps.h"

namespace corvel::tools {
namespace detail {

// Both front ends go through this reading. The address and the data are normalised, then read as
// hexadecimal; the length is read as decimal and keeps its text as given for the size line. The
// page and the load pass through untouched, with page 0 meaning none and a null load meaning
// nothing loaded.
ExtensionFields ReadFields(std::string_view addressText, const std::string& lengthText, std::string_view dataText,
                           uint8_t page, const LoadedData* loaded) {
  ExtensionFields f;
  f.address.text = text::NormaliseHexText(addressText);
  f.address.value = text::ParseUnsigned(f.address.text, 16);
  f.length = {text::ParseUnsigned(lengthText, 10), lengthText};
  f.value.text = text::NormaliseHexText(dataText);
  f.value.value = text::ParseUnsigned(f.value.text, 16);
  f.page = page;
  f.loaded = loaded;
  return f;
}

// Each line is copied into an owned string in the order given, so the caller's views need not
// outlive the call.
ExtensionParse Refuse(std::initializer_list<std::string_view> lines) {
  ExtensionRefusal refusal;
  for (const std::string_view line : lines) refusal.lines.emplace_back(line);
  return refusal;
}

std::string SizeLine(std::string_view sizeText) { return text::Format("大小：{}Byte", sizeText); }
std::string SizeLine(size_t count) { return text::Format("大小：{}Byte", count); }

// The reserve allows about three characters per byte.
std::string DumpLine(const uint8_t* data, size_t count) {
  std::string bytes;
  bytes.reserve(count * 3);
  text::AppendHexBytes(bytes, data, count);
  return text::Format("读取到的内容：{}", bytes);
}

}  // namespace detail

// Page-list index 0 to 2 becomes page 1 to 3. -1, or any index past the last item, becomes 0,
// which the OTP parses take as no page. For example, pageIndex 2 gives page 3 and pageIndex 3
// gives 0. A held load is passed by pointer, and an empty optional becomes null.
ExtensionParse ParseExtensionBoxes(const ExtensionBoxTexts& boxes) {
  // Nothing selected: no line, no command.
  const ExtensionOptionEntry* option = FindExtensionOption(boxes.option);
  if (option == nullptr) return ExtensionRefusal{};
  const uint8_t page = boxes.pageIndex >= 0 && boxes.pageIndex < int{kOtpPages}
                           ? static_cast<uint8_t>(boxes.pageIndex + 1)
                           : 0;
  return option->parse(detail::ReadFields(boxes.addressText, boxes.lengthText, boxes.dataText, page,
                                          boxes.loaded ? &*boxes.loaded : nullptr));
}

ExtensionParse ParseExtensionArguments(ExtensionOption option, ExtensionArguments arguments,
                                       const LoadedData* loaded, ReadArgumentWhole readWhole) {
  // An ExtensionOption value is a row index of the table, so this lookup's result is dereferenced
  // without a null test.
  const ExtensionOptionEntry& entry = *FindExtensionOption(static_cast<int>(option));
  const auto argument = [&arguments](ExtensionBox box) -> std::string& {
    return arguments[static_cast<size_t>(box)];
  };
  std::optional<std::string> refused;
  // A box the option takes is read whole, in kExtensionBoxes order. Every such box is still read,
  // so each can be rewritten, but only the first error is kept.
  for (const ExtensionBoxEntry& box : kExtensionBoxes) {
    if (!entry.boxes.Has(box.box)) {
      // As an untouched box would be.
      argument(box.box).clear();
      continue;
    }
    std::optional<std::string> error = readWhole(box.box, argument(box.box));
    if (error && !refused) refused = std::move(error);
  }
  const std::string& pageText = argument(ExtensionBox::kPage);
  // Only a single digit from '1' to '3' (kOtpPages) names a page. "0", "4", "01" or an empty text
  // give 0, as no page-list selection would. For example, "2" gives page 2.
  const uint8_t page = pageText.size() == 1 && pageText[0] >= '1' && pageText[0] < '1' + int{kOtpPages}
                           ? static_cast<uint8_t>(pageText[0] - '0')
                           : 0;
  // The load reaches the parse only for an option that takes a load file; any other option's parse
  // sees null.
  ExtensionParse parsed =
      entry.parse(detail::ReadFields(argument(ExtensionBox::kAddress), argument(ExtensionBox::kLength),
                                     argument(ExtensionBox::kData), page,
                                     entry.boxes.Has(ExtensionBox::kLoadFile) ? loaded : nullptr));
  // The option's own refusal keeps its lines; a text the window would have
  // read as some other number is refused after them.
  if (parsed.request() != nullptr && refused) return ExtensionRefusal{{}, std::move(refused)};
  return parsed;
}

ExtensionResult ExecuteExtension(link::BootLoader& loader, const ExtensionRequest& request, log::Log& log,
                                 const ConfirmLock& confirm) {
  // std::visit calls the Execute overload for the request type held. The compile-time branch hands
  // `confirm` only to the lock's overload, so the other overloads take no confirmation.
  return std::visit(
      [&](const auto& r) {
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, LockOtpRequest>) {
          return detail::Execute(loader, r, log, confirm);
        } else {
          return detail::Execute(loader, r, log);
        }
      },
      request);
}

// An argumentError is not logged here; only the lines are, in refusal order.
ExtensionOutcome LogRefusal(const ExtensionRefusal& refusal, log::Log& log) {
  for (const std::string& line : refusal.lines) log.AppendLog(line);
  return ExtensionOutcome::kRefused;
}

// Logs the same announcement the lock's Execute logs before it asks, so asking before connecting
// leaves the log just as a declined lock would.
ExtensionOutcome DeclineLock(log::Log& log) {
  detail::AnnounceLock(log);
  return ExtensionOutcome::kCancelled;
}

// Eight uppercase hexadecimal digits, zero-padded: 0x1A gives "0x0000001A".
std::string RegisterValueText(uint32_t value) { return text::Format("0x{:08X}", value); }

}  // namespace corvel::tools
