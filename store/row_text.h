// What both engines write into a row as text, the same bytes whichever
// engine writes them: an attempt's steps and images as JSON, the time a row
// was written, the host a station runs on.
#pragma once

#include <string>
#include <vector>

#include "store/store.h"

namespace corvel::store {

std::string StepsJson(const std::vector<StepRow>& steps);
std::string ImagesJson(const std::vector<ImageRow>& images);

// The JSON a store wrote, appended to the vector; false for anything else
// (a damaged row).
bool ReadSteps(const std::string& text, std::vector<StepRow>& steps);
bool ReadImages(const std::string& text, std::vector<ImageRow>& images);

// UTC now, ISO 8601 with milliseconds: 2026-12-10T17:45:51.123Z.
std::string NowIso();

// This machine's name, "?" when the system gives none.
std::string HostName();

}  // namespace corvel::store
