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
    {"页数：", "Page: "},
    {"长度: ", "Length: "},
    // cli/argument_text.cpp
    {"参数", "Argument "},
    {"非法: ", " is invalid: "},
    {" 应为1到8位十六进制数(可带0x)", ", expected 1 to 8 hexadecimal digits (0x allowed)"},
    {" 应为十进制数", ", expected a decimal number"},
    {"超出范围: ", " is out of range: "},
    {" 大于4294967295", ", larger than 4294967295"},
    // cli/chip_session.cpp
    {"需要 -p PORT (串口设备) 或 --sim\n", "Needs -p PORT (a serial device) or --sim\n"},
    {"此命令只能用于一个串口\n", "This command takes one serial port only\n"},
    {"串口已断开: ", "Serial port disconnected: "},
    {"无法启动模拟芯片: %s\n", "Cannot start the simulated chip: %s\n"},
    {"没有发现此串口或被占用\n", "Serial port not found or in use\n"},
    {"文件已写入: ", "File written: "},
    // cli/cmd_download.cpp
    {"请勾选下载类型!\n", "Tick what to download!\n"},
    // cli/cmd_monitor.cpp
    {"串口已断开: %s: %s\n", "Serial port disconnected: %s: %s\n"},
    // cli/json_output.cpp
    {"无法打开JSON输出 ", "Cannot open the JSON output "},
    {"无法写入JSON输出 ", "Cannot write the JSON output "},
    // cli/port_set.cpp
    {"没有与 ", "No serial port matches "},
    {" 匹配的串口", ""},
    // app/main_dialog_operations.cpp
    {"程序目录不可写, 文件写入: ", "The program's folder is not writable, file written to: "},
    // cli/status_lines.h
    {"失败", "failed"},
};

}  // namespace

std::span<const Translation> LegacyTranslations() { return kPieces; }

}  // namespace corvel::text
