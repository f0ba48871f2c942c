// The English of every sentence the tool says, keyed by the Chinese exactly as
// the code writes it, with the same slots in the same order (text/message.h).
// Known while compiling, so that a message without its English does not
// build. Grouped by the file that says it. Words used throughout:
// 分区信息 partition record, 控制(访问)信息 access record, 用户数据 user data,
// Boot固件 boot firmware, 应用固件 application firmware, 协议栈 protocol stack,
// 握手 handshake, 下载 download, 编程 program, 擦除/擦出 erase, 校验 verify,
// 下载提速 speed-up, 唤醒 wake-up; flash and OTP stay as they are.
#pragma once

#include "text/translation.h"

namespace corvel::text {

// Each entry pairs a Chinese key with its English, and the key must match the caller's text byte
// for byte, full-width and half-width punctuation included, so "擦出flash成功!" and "擦出flash成功" are
// two separate entries. Several keys share one English, for example "Flash erased!". The English
// keeps every slot in order, format spec included, so "{:04o}" carries over unchanged. The "{}、{}"
// entry turns the Chinese list separator into ", ", so two items A and B print as "A, B". A new
// sentence goes under the comment naming the file that says it.
inline constexpr Translation kSentences[] = {
    // text/gbk_iconv.cpp
    {"系统不支持GBK编码", "The system does not support GBK"},
    {"文本含有GBK无法表示的字符", "The text has characters GBK cannot represent"},
    {"GBK编码转换失败", "GBK conversion failed"},
    // text/read_file.cpp
    {"无法读取文件 {}: {}", "Cannot read file {}: {}"},
    {"无法读取文件 {}: 不是普通文件或管道", "Cannot read file {}: not a regular file or pipe"},
    {"无法读取文件 {}: 管道没有写入端", "Cannot read file {}: the pipe has no writer"},
    {"文件过大 {}", "File too large {}"},
    // link/connection.cpp
    {"正在连接芯片,请执行复位.....", "Connecting to the chip, please reset it....."},
    {"芯片连接成功!", "Chip connected!"},
    {"芯片连接失败!", "Chip connection failed!"},
    {"芯片断开连接!", "Chip disconnected!"},
    {"停止连接芯片!", "Stopped connecting to the chip!"},
    // link/link.cpp
    {"串口写入失败", "Serial port write failed"},
    // serial/line_rate.cpp
    {"请求的速率 {} 与设备报告的速率 {} 相差超过 {}%", "The rate asked for, {}, and the rate the device reports, {}, differ by more than {}%"},
    // serial/open_failure_text.h
    {"无权打开串口 {}: 设备属于 {} 组, 请执行 sudo usermod -aG {} $USER 后重新登录", "No permission to open serial port {}: the device belongs to group {}; run sudo usermod -aG {} $USER and log in again"},
    {"无权打开串口 {}: 用户已在 {} 组中, 但本次登录尚未生效, 请重新登录", "No permission to open serial port {}: you are in group {}, but this login session does not have it yet; log in again"},
    {"无权打开串口 {} (属主 {}, 权限 {:04o}): 请把 udev/70-corvel.rules 复制到 /etc/udev/rules.d/ (安装包已放在 /lib/udev/rules.d/70-corvel.rules), 然后重新插入设备", "No permission to open serial port {} (owner {}, mode {:04o}): copy udev/70-corvel.rules to /etc/udev/rules.d/ (the package puts it in /lib/udev/rules.d/70-corvel.rules), then plug the device in again"},
    {"无权打开串口 {}: {}", "No permission to open serial port {}: {}"},
    {"串口 {} 正被进程 {} 占用, 请先关闭该程序", "Serial port {} is held by process {}; close that program first"},
    {"{}、{}", "{}, {}"},
    {"串口 {} 正被其他程序占用, 请先关闭该程序", "Serial port {} is held by another program; close that program first"},
    {"没有找到串口 {}, 现有串口: {}", "Serial port {} not found; the ports present: {}"},
    {"没有找到串口 {}, 本机没有串口", "Serial port {} not found; this machine has no serial ports"},
    {"{} 是目录, 不是串口", "{} is a folder, not a serial port"},
    {"{} 是普通文件, 不是串口", "{} is a regular file, not a serial port"},
    {"{} 是设备但不是终端, 不是串口", "{} is a device but not a terminal, not a serial port"},
    {"{} 不是串口", "{} is not a serial port"},
    {"打开串口 {} 出错: {}", "Error opening serial port {}: {}"},
    // serial/serial_port_posix.cpp
    {"设备已挂断", "the device hung up"},
    {"设备报告错误", "the device reported an error"},
    // sim/pty_server_win.cpp
    {"本系统没有伪终端", "This system has no pseudo-terminals"},
    // config/record_file.h
    {"文件格式错误，请重新加载!", "Wrong file format, load it again!"},
    // config/record_read.cpp
    {"读取文件失败!", "Reading the file failed!"},
    // program/chip_erase.cpp
    {"正在全片擦出flash...", "Erasing the whole flash..."},
    {"擦出flash成功!", "Flash erased!"},
    {"擦出flash失败!", "Flash erase failed!"},
    {"正在擦除user数据区域...", "Erasing the user data area..."},
    {"擦出flash成功", "Flash erased"},
    {"擦出falsh失败", "Flash erase failed"},
    // program/device_info.cpp
    {"芯片信息如下：", "Chip information:"},
    {"读取OTP失败!", "Reading OTP failed!"},
    {"出厂信息如下：", "Factory information:"},
    // program/download.cpp
    {"分区文件未加载", "Partition file not loaded"},
    {"控制文件未加载", "Access file not loaded"},
    {"正在下载应用固件...", "Downloading application firmware..."},
    {"正在下载stack固件...", "Downloading protocol stack..."},
    {"正在下载Boot固件...", "Downloading boot firmware..."},
    {"正在下载user数据...", "Downloading user data..."},
    {"手动中断下载!", "Download aborted by the user!"},
    {"正在写入分区信息...", "Writing the partition record..."},
    {"分区信息写入成功!", "Partition record written!"},
    {"分区信息写入失败!", "Writing the partition record failed!"},
    {"正在写入控制访问信息...", "Writing the access record..."},
    {"控制访问信息写入成功!", "Access record written!"},
    {"控制访问信息写入失败!", "Writing the access record failed!"},
    // program/flash_read.cpp
    {"读取FLASH完成!", "Flash read done!"},
    // program/hex_reader.cpp
    {"缺少文件结束记录", "End-of-file record missing"},
    // program/image_transfer.cpp
    {"正在擦出flash...", "Erasing flash..."},
    {"擦除失败!", "Erase failed!"},
    {"分区信息无效!", "Partition record invalid!"},
    {"falsh擦除完成!", "Flash erased!"},
    {"正在请求传输...", "Requesting the transfer..."},
    {"传输文件大小超出配置的flash大小，请重新划分分区参数", "The file is larger than the flash set aside for it: change the partition sizes"},
    {"请求传输成功正在下载...", "Transfer accepted, downloading..."},
    {"编程失败!", "Programming failed!"},
    {"文件传输结束:编程成功!", "Transfer done: programmed!"},
    // program/user_data_reader.h
    {"用户数据超过8192个字符", "User data exceeds 8192 characters"},
    // program/verify.cpp
    {"正在校验应用固件...", "Verifying application firmware..."},
    {"正在校验stack固件...", "Verifying protocol stack..."},
    {"正在校验Boot固件...", "Verifying boot firmware..."},
    {"正在校验user数据...", "Verifying user data..."},
    {"校验成功!", "Verified!"},
    {"读取分区信息失败!", "Reading the partition record failed!"},
    {"芯片分区信息无效, 无法校验!", "The chip's partition record is invalid, cannot verify!"},
    // tools/extension_ops.h
    {"是否锁定OTP区域?", "Lock the OTP area?"},
    // tools/extension_options.cpp
    {"读FLASH", "Read flash"},
    {"写FLASH", "Write flash"},
    {"读寄存器", "Read register"},
    {"写寄存器", "Write register"},
    {"读OTP", "Read OTP"},
    {"写OTP", "Write OTP"},
    {"锁定OTP", "Lock OTP"},
    {"擦出OTP", "Erase OTP"},
    // tools/flash_ops.cpp
    {"擦出flash完成!", "Flash erase done!"},
    {"长度参数非法，请输入256的整数倍且大于256!", "Invalid length: enter a multiple of 256, at least 256!"},
    {"长度参数非法，最大为65280!", "Invalid length: at most 65280!"},
    {"页擦出FLASH!", "Erasing flash pages!"},
    {"长度参数非法，请输入4096的整数倍且大于4096!", "Invalid length: enter a multiple of 4096, at least 4096!"},
    {"长度参数非法，最大为61440!", "Invalid length: at most 61440!"},
    {"块擦出FLASH!", "Erasing flash sectors!"},
    {"长度参数非法，请在1-256输入!", "Invalid length: enter 1-256!"},
    {"读取FLASH!", "Reading flash!"},
    {"读取失败!", "Read failed!"},
    {"选择要写入的文件", "Choose the file to write"},
    {"写入FLASH!", "Writing flash!"},
    {"写入flash成功", "Flash written"},
    {"写入falsh失败", "Flash write failed"},
    {"读取寄存器!", "Reading the register!"},
    {"写入寄存器!", "Writing the register!"},
    {"写入成功!", "Written!"},
    // tools/load_file.h
    {"加载文件超过4096个有效字符，未加载", "The load file exceeds 4096 characters, not loaded"},
    // tools/otp_ops.cpp
    {"OTP 页数错误请在1-3输入!", "Wrong OTP page: enter 1-3!"},
    {"OTP地址超出范围!", "OTP address out of range!"},
    {"读取OTP!", "Reading OTP!"},
    {"读取OTP长度参数非法，请在0-1016输入!", "Invalid OTP read length: enter 0-1016!"},
    {"写入OTP!", "Writing OTP!"},
    {"写入OTP长度参数非法，请在1-256输入!", "Invalid OTP write length: enter 1-256!"},
    {"写入OTP", "Writing OTP"},
    {"写入OTP成功", "OTP written"},
    {"写入OTP失败", "OTP write failed"},
    {"锁定OTP区域", "Locking the OTP area"},
    {"锁定OTP成功!", "OTP locked!"},
    {"锁定OTP失败!", "OTP lock failed!"},
    {"擦出OTP区域", "Erasing the OTP area"},
    {"擦出OTP成功!", "OTP erased!"},
    {"擦出OTP失败!", "OTP erase failed!"},
    // cli/argument_text.cpp
    {"没有终端可以确认锁定OTP: 请加 --yes", "No terminal to confirm the OTP lock: add --yes"},
    // cli/chip_session.cpp
    {"同一芯片仍在座上, 请换下一块芯片", "The same chip is still seated: seat the next chip"},
    // cli/json_output.cpp
    {"标准输出", "stdout"},
    // cli/status_lines.h
    {"正在打开串口", "opening the port"},
    {"正在连接", "connecting"},
    {"完成", "done"},
    // app/about_dialog.cpp
    {"关于 Pellamy", "About Pellamy"},
    {"Pellamy 1.0 版", "Pellamy version 1.0"},
    {"确定", "OK"},
    // app/control_table.cpp
    {"串口操作", "Serial port"},
    {"端    口:", "Port:"},
    {"日志输出", "Log"},
    {"握手区", "Handshake"},
    {"用户密码：", "Password:"},
    {"功能区", "Functions"},
    {"读出厂信息", "Factory info"},
    {"读控制信息", "Read access"},
    {"读分区信息", "Read partition"},
    {"固件选项", "Firmware"},
    {"下载提速", "Speed-up"},
    {"选择", "Choose"},
    {"波特率:", "Baud:"},
    {"连接", "Connect"},
    {"打开串口", "Open port"},
    {"更多固件", "More"},
    {"读芯片信息", "Chip info"},
    {"分区文件:", "Partition:"},
    {"控制文件:", "Access:"},
    {"boot固件:", "Boot:"},
    {"User数据:", "User data:"},
    {"协议栈  :", "Stack:"},
    {"app固件 :", "App:"},
    {"清除", "Clear"},
    {"扩展区", "Extension area"},
    {"选项:", "Item:"},
    {"地址:", "Addr:"},
    {"数据:", "Data:"},
    {"长度:", "Len:"},
    {"文件:", "File:"},
    {"加载文件", "Load"},
    {"执行", "Run"},
    {"全片擦除", "Erase chip"},
    {"User擦除", "Erase user"},
    {"MAC地址", "MAC"},
    // app/main_dialog.cpp
    {"关于 Pellamy(&A)...", "&About Pellamy..."},
    {"语言", "Language"},
    {"请选择波特率", "Choose a baud rate"},
    // app/main_dialog.h
    {"芯片操作尚未结束, 关闭窗口将中止它。确定关闭吗?", "A chip operation is still running; closing the window stops it. Close anyway?"},
    // app/main_dialog_operations.cpp
    {"关闭串口", "Close port"},
    {"停止连接", "Stop"},
    {"断开", "Disconnect"},
    {"下载中...", "Downloading..."},
    {"没有选择文件", "no file chosen"},
    {"请先选择串口", "Choose a serial port first"},
    {"请勾选下载类型!", "Tick what to download!"},
    {"请选择传输文件", "Choose the file to transfer"},
    // app/port_scanner.cpp
    {"模拟芯片", "simulated chip"},
};

}  // namespace corvel::text
