// What a station is started with: the command line's --station, or the
// window's "生产模式" asking for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvel::app {

struct StationLaunch {
  std::string recipe;
  std::vector<std::string> ports;
  std::string db = "corvel-station.db";
  std::string name;  // empty: the host name
  uint32_t baud = 115200;
};

}  // namespace corvel::app
