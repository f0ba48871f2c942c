// The stages a port's run shows as it goes; a failed run names its outcome.
#pragma once

#include <string_view>

#include "text/message.h"

namespace corvel::run {

inline constexpr text::Message<> kStageOpening = "正在打开串口";
inline constexpr text::Message<> kStageConnecting = "正在连接";
inline constexpr text::Message<> kStageDone = "完成";
inline constexpr text::Message<std::string_view> kStageFailed = "失败: {}";

}  // namespace corvel::run
