/*
 * Keeps the one table of extension options and answers lookups into it by list index. Each row
 * holds the option's label, its subcommand, a help function, the boxes it takes, whether it
 * confirms, and its parse. A compile-time check ties each row's position to its enum value.
 * Because of that check, FindExtensionOption indexes the array directly, and the window's list
 * index, the enum and the row always agree. Help lines are built when called, filling in the parse
 * limits such as kPageSize.
 */
#include "tools/extension_options.h"

#include <iterator>

#include "text/message.h"
#include "tools/extension_steps.h"

namespace corvel::tools {
namespace {

using B = ExtensionBox;
using O = ExtensionOption;

// Labels as the window has always shown them, misspellings included: users
// and their notes know the options by these words.
constexpr ExtensionOptionEntry kOptions[] = {
    {O::kFullErase, "Erase Full Chip", "full-erase", [] { return text::Format("Erase the whole flash and time it"); },
     {}, false, detail::ParseFullErase},
    {O::kPageErase, "Page Erase", "page-erase",
     [] { return text::Format("Erase LEN bytes (a multiple of {}) of flash from ADDR", detail::kPageSize); },
     {B::kAddress, B::kLength}, false, detail::ParsePageErase},
    {O::kSectorErase, "Setcor Erase", "sector-erase",
     [] { return text::Format("Erase LEN bytes (a multiple of {}) of flash from ADDR", detail::kSectorSize); },
     {B::kAddress, B::kLength}, false, detail::ParseSectorErase},
    {O::kReadFlash, "读FLASH", "read-flash",
     [] { return text::Format("Dump LEN (1-{}) bytes of flash from ADDR", detail::kMaxFlashTransfer); },
     {B::kAddress, B::kLength}, false, detail::ParseReadFlash},
    {O::kWriteFlash, "写FLASH", "write-flash",
     [] {
       return text::Format("Write the bytes of a load file (1-{}) to flash at ADDR", detail::kMaxFlashTransfer);
     },
     {B::kAddress, B::kLoadFile}, false, detail::ParseWriteFlash},
    {O::kReadRegister, "读寄存器", "read-reg", [] { return text::Format("Read the 32-bit register at ADDR"); },
     {B::kAddress}, false, detail::ParseReadRegister},
    {O::kWriteRegister, "写寄存器", "write-reg", [] { return text::Format("Write VALUE to the 32-bit register at ADDR"); },
     {B::kAddress, B::kData}, false, detail::ParseWriteRegister},
    {O::kReadOtp, "读OTP", "otp-read",
     [] {
       // The highest address is printed in hexadecimal after a literal "0x", so kMaxOtpAddress
       // shows as 0x200.
       return text::Format("Dump LEN bytes of OTP page PAGE (1-{}) from ADDR (0-0x{:X})", kOtpPages,
                           detail::kMaxOtpAddress);
     },
     {B::kPage, B::kAddress, B::kLength}, false, detail::ParseReadOtp},
    {O::kWriteOtp, "写OTP", "otp-write",
     [] {
       return text::Format("Write the bytes of a load file (1-{}) to OTP page PAGE at ADDR", detail::kMaxOtpWrite);
     },
     {B::kPage, B::kAddress, B::kLoadFile}, false, detail::ParseWriteOtp},
    {O::kLockOtp, "锁定OTP", "otp-lock", [] { return text::Format("Lock OTP page PAGE for ever (asks first)"); },
     {B::kPage}, true, detail::ParseLockOtp},
    {O::kEraseOtp, "擦出OTP", "otp-erase", [] { return text::Format("Erase OTP page PAGE"); }, {B::kPage}, false,
     detail::ParseEraseOtp},
};

// Compares each row's option with its position. A row out of enum order makes the static_assert
// below fail at compile time.
constexpr bool RowsFollowTheEnum() {
  for (size_t i = 0; i < std::size(kOptions); ++i) {
    if (static_cast<size_t>(kOptions[i].option) != i) return false;
  }
  return true;
}
static_assert(RowsFollowTheEnum(), "an option's row is its list index");

}  // namespace

std::span<const ExtensionOptionEntry> ExtensionOptions() { return kOptions; }

// Negative indices, including -1 for no selection, give null, as does any index from 11 on, the
// count of rows in the table.
const ExtensionOptionEntry* FindExtensionOption(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kOptions))) return nullptr;
  return &kOptions[index];
}

}  // namespace corvel::tools
