// The texts still looked up at run time by Tr(): printf formats and pieces of
// sentences glued together by their callers. Each moves to english.h as a
// whole sentence when its caller says it through text::Format, and this table
// goes when it is empty.
#include <cinttypes>

#include "text/translation.h"

namespace corvel::text {

namespace {

constexpr Translation kPieces[] = {
    // link/connection.cpp
    {"波特率%u下未收到芯片的任何数据，请检查TX/RX是否交叉连接、GND、供电和复位线", "Nothing received from the chip at %u baud: check that TX/RX are crossed, GND, power and the reset line"},
    {"波特率%u下收到芯片的文本输出，芯片可能正在运行应用程序: 请复位芯片，或检查RTS是否接到芯片的复位脚", "Text from the chip at %u baud, it is probably running its application: reset the chip, or check that RTS drives its reset pin"},
    {"波特率%u下只收到本机发出的唤醒数据，TX与RX可能连在了一起", "Only our own wake-up bursts came back at %u baud: TX may be joined to RX"},
    {"波特率%u下收到无法识别的数据，芯片可能使用其他波特率，或线路上有干扰", "Unrecognised data at %u baud: the chip may use another baud rate, or the line is noisy"},
    {"芯片拒绝了握手密码%08X，请检查密码", "The chip refused the handshake password %08X: check the password"},
    {"波特率%u下芯片已同步但未回应握手，可能其后改用了其他波特率，或线路上有干扰", "The chip synced at %u baud but did not answer the handshake: it may have changed its baud rate since, or the line is noisy"},
    // link/link.cpp
    {"命令数据过长: ", "Command data too long: "},
    {" 字节", " bytes"},
    // config/atomic_file.cpp
    {"无法写入文件 ", "Cannot write file "},
    {"文件夹 ", "folder "},
    {" (链接到 ", " (link to "},
    {"是失效的符号链接, 指向 ", "is a dangling symbolic link to "},
    {"是文件夹", "is a folder"},
    {"是设备文件", "is a device file"},
    {"是管道 (FIFO)", "is a pipe (FIFO)"},
    {"是套接字", "is a socket"},
    {"不是普通文件", "is not a regular file"},
    // config/desktop_open_posix.cpp
    {"无法打开 ", "Cannot open "},
    // config/record_file.cpp
    {"记录长度错误: ", "Wrong record length: "},
    {"字节, 应为", " bytes, expected "},
    {"字节", " bytes"},
    {"文件超过", "The file exceeds "},
    {"个有效字符，未加载", " characters, not loaded"},
    // program/device_info.cpp
    {"App_Vaild:0x%08X(有效)", "App_Valid:0x%08X(valid)"},
    {"App_Vaild:0x%08X(无效)", "App_Valid:0x%08X(invalid)"},
    {"Stack_Vaild:0x%08X(有效)", "Stack_Valid:0x%08X(valid)"},
    {"Stack_Vaild:0x%08X(无效)", "Stack_Valid:0x%08X(invalid)"},
    {"Ota_Vaild:0x%08X(有效)", "Ota_Valid:0x%08X(valid)"},
    {"Ota_Vaild:0x%08X(无效)", "Ota_Valid:0x%08X(invalid)"},
    {"芯片序号 :0x%08X", "Serial   :0x%08X"},
    {"芯片标识 :0x%08X", "Chip ID  :0x%08X"},
    {"Boot版本 :", "Boot ver :"},
    {"蓝牙MAC：0x%04X%02X%02X%02X%02X", "Bluetooth MAC: 0x%04X%02X%02X%02X%02X"},
    // program/download.cpp
    {"芯片拒绝切换到波特率%u (状态0x%02X)", "The chip refused to switch to %u baud (status 0x%02X)"},
    {"芯片未回应切换到波特率%u的命令", "The chip did not answer the switch to %u baud"},
    {"分区文件过长: ", "Partition file too long: "},
    {" 字节 (最多 ", " bytes (at most "},
    {"控制文件过长: ", "Access file too long: "},
    {"无法切换到波特率", "Cannot switch to baud rate "},
    {"文本大小：", "Text size: "},
    // program/flash_read.cpp
    {"正在读取FLASH: 地址0x%08X 长度%" PRIu64 "...", "Reading flash: address 0x%08X length %" PRIu64 "..."},
    {"读取FLASH失败: 地址0x%08X", "Reading flash failed: address 0x%08X"},
    // program/hex_reader.cpp
    {"第", "Line "},
    {"行: ", ": "},
    {"非法字符", "invalid character"},
    {"记录不完整", "incomplete record"},
    {"记录长度与字节数不符", "record length does not match its bytes"},
    {"校验和错误", "checksum error"},
    {"数据地址跨度超过1MB", "data spans more than 1MB"},
    {"地址记录长度错误", "wrong address record length"},
    {"未知的记录类型", "unknown record type"},
    {"与第", "overlaps the data of line "},
    {"行的数据重叠", ""},
    {": 没有数据记录", ": no data records"},
    // program/image_transfer.cpp
    {"传输文件大小：", "Transfer size: "},
    {"下载耗时:%0.4fs", "Download time:%0.4fs"},
    // program/verify.cpp
    {"校验失败: 地址0x%08X 芯片0x%02X 文件0x%02X", "Verify failed: address 0x%08X chip 0x%02X file 0x%02X"},
    {"文件长度%u大于芯片分区长度%u, 无法校验!", "File length %u exceeds the chip's partition length %u, cannot verify!"},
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
    // program/user_data_reader.cpp
    {": 没有用户数据", ": no user data"},
    // cli/status_lines.h
    {"失败", "failed"},
};

}  // namespace

std::span<const Translation> LegacyTranslations() { return kPieces; }

}  // namespace corvel::text
