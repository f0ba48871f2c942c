// The texts still looked up at run time by Tr(): printf formats and pieces of
// sentences glued together by their callers. Each moves to english.h as a
// whole sentence when its caller says it through text::Format, and this table
// goes when it is empty.
#include <cinttypes>

#include "text/translation.h"

namespace corvel::text {

namespace {

constexpr Translation kPieces[] = {
    // tools/extension_context.h
    {"地址：0x", "Address: 0x"},
    // tools/extension_front.cpp
    {"大小：", "Size: "},
    {"读取到的内容：", "Read: "},
    // tools/flash_ops.cpp
    {"擦出耗时:%0.4fs", "Erase time:%0.4fs"},
    {"值: ", "Value: "},
    // tools/otp_ops.cpp
    {"长度: ", "Length: "},
    // app/main_dialog_operations.cpp
    {"串口已断开: ", "Serial port disconnected: "},
    {"没有发现此串口或被占用\n", "Serial port not found or in use\n"},
    {"程序目录不可写, 文件写入: ", "The program's folder is not writable, file written to: "},
};

}  // namespace

std::span<const Translation> LegacyTranslations() { return kPieces; }

}  // namespace corvel::text
