// A text of the tool (UTF-8, as a message gives it) as Qt shows it.
#pragma once

#include <QString>

#include <string_view>

namespace corvel::app {

inline QString FromUtf8(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace corvel::app
