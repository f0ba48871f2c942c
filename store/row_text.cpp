/*
 * Turns an attempt's step and image lists into compact JSON arrays and back, and supplies the
 * write time and host name stored beside them. The writers and readers use the same keys: name,
 * status and seconds for steps, and kind, length and crc for images. Whatever StepsJson and
 * ImagesJson produce is therefore what ReadSteps and ReadImages accept. The readers refuse any
 * item that lacks a key or holds it with the wrong JSON type.
 */
#include "store/row_text.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string_view>

#include <nlohmann/json.hpp>

#include "text/message.h"

namespace corvel::store {

std::string StepsJson(const std::vector<StepRow>& steps) {
  nlohmann::json json = nlohmann::json::array();
  // The default nlohmann::json keeps object keys in a std::map, so each object is dumped as name,
  // seconds, status, whatever order is written here.
  for (const StepRow& step : steps) json.push_back({{"name", step.name}, {"status", step.status}, {"seconds", step.seconds}});
  return json.dump();
}

std::string ImagesJson(const std::vector<ImageRow>& images) {
  nlohmann::json json = nlohmann::json::array();
  for (const ImageRow& image : images) {
    json.push_back({{"kind", image.kind}, {"length", image.length}, {"crc", image.crc}});
  }
  return json.dump();
}

bool ReadSteps(const std::string& text, std::vector<StepRow>& steps) {
  // With exceptions off, malformed text parses to a discarded value, which is not an array, so the
  // function returns false instead of throwing.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_array()) return false;
  // On a false return, the items read before the bad one stay appended to `steps`.
  for (const nlohmann::json& item : json) {
    if (!item.is_object() || !item.contains("name") || !item["name"].is_string() || !item.contains("status") ||
        !item["status"].is_string() || !item.contains("seconds") || !item["seconds"].is_number()) {
      return false;
    }
    steps.push_back({item["name"].get<std::string>(), item["status"].get<std::string>(), item["seconds"].get<double>()});
  }
  return true;
}

bool ReadImages(const std::string& text, std::vector<ImageRow>& images) {
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_array()) return false;
  for (const nlohmann::json& item : json) {
    if (!item.is_object() || !item.contains("kind") || !item["kind"].is_string() || !item.contains("length") ||
        !item["length"].is_number_unsigned() || !item.contains("crc") || !item["crc"].is_number_unsigned()) {
      return false;
    }
    images.push_back({item["kind"].get<std::string>(), item["length"].get<uint32_t>(), item["crc"].get<uint16_t>()});
  }
  return true;
}

std::string NowIso() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  // Only the sub-second part is kept, for example 5123 ms since the epoch gives 123.
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm utc{};
  // gmtime_r fills the caller's struct instead of a shared static one, which matters when several
  // port threads stamp rows at once.
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // The millisecond count is zero-padded, so 7 ms gives ".007Z".
  return text::Format("{}.{:03d}Z", std::string_view(text), static_cast<int>(millis));
}

std::string HostName() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps the zeroed last byte as a terminator even when a
  // long name is truncated.
  if (gethostname(name, sizeof name - 1) != 0) return "?";
  return name;
}

}  // namespace corvel::store
