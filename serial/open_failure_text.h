// The texts of the open-failure lines, shared by every system's
// open_failure_*.cpp so each cause reads the same wherever it is found.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/message.h"

namespace corvel::serial {

// Every text an open failure shows, on any system; the slots take the port's
// path first.
namespace says {
using Text = std::string_view;
constexpr text::Message<Text, Text, Text> kJoinGroup =
    "无权打开串口 {}: 设备属于 {} 组, 请执行 sudo usermod -aG {} $USER 后重新登录";
constexpr text::Message<Text, Text> kLogInAgain = "无权打开串口 {}: 用户已在 {} 组中, 但本次登录尚未生效, 请重新登录";
constexpr text::Message<Text, Text, unsigned> kInstallRule =
    "无权打开串口 {} (属主 {}, 权限 {:04o}): 请把 udev/70-corvel.rules 复制到 /etc/udev/rules.d/ "
    "(安装包已放在 /lib/udev/rules.d/70-corvel.rules), 然后重新插入设备";
constexpr text::Message<Text, Text> kRefused = "无权打开串口 {}: {}";
constexpr text::Message<Text, Text> kHeldBy = "串口 {} 正被进程 {} 占用, 请先关闭该程序";
constexpr text::Message<unsigned long, Text> kHolder = "{} ({})";
constexpr text::Message<Text, Text> kHolderList = "{}、{}";
constexpr text::Message<Text> kHeldByAnother = "串口 {} 正被其他程序占用, 请先关闭该程序";
constexpr text::Message<Text, Text> kMissing = "没有找到串口 {}, 现有串口: {}";
constexpr text::Message<Text, Text> kPortList = "{}, {}";
constexpr text::Message<Text> kMissingNoPorts = "没有找到串口 {}, 本机没有串口";
constexpr text::Message<Text> kDirectory = "{} 是目录, 不是串口";
constexpr text::Message<Text> kRegularFile = "{} 是普通文件, 不是串口";
constexpr text::Message<Text> kOtherDevice = "{} 是设备但不是终端, 不是串口";
constexpr text::Message<Text> kNotSerial = "{} 不是串口";
constexpr text::Message<Text, Text> kIo = "打开串口 {} 出错: {}";
}  // namespace says

// The parts as one list, each next one joined on by `list` ("{}、{}").
inline std::string Join(const std::vector<std::string>& parts, text::Message<std::string_view, std::string_view> list) {
  std::string out;
  for (const std::string& part : parts) out = out.empty() ? part : text::Format(list, out, part);
  return out;
}

}  // namespace corvel::serial
