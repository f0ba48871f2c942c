// The language of the tool's texts. Every text is written in Chinese where it
// is produced. A message (text/message.h) is a whole sentence whose English
// the build finds in english.h; Tr() looks a text up in the same table at
// run time, for the captions tables keep.
#pragma once

#include <optional>
#include <string_view>

namespace corvel {

namespace text {

enum class Language { kChinese, kEnglish };

// Read at the moment a text is produced; safe from any thread.
void SetLanguage(Language language);
Language CurrentLanguage();

// "zh" or "en"; none for anything else.
std::optional<Language> ParseLanguage(std::string_view name);
const char* LanguageName(Language language);

struct Translation {
  std::string_view chinese;
  std::string_view english;  // ends in a NUL, as the literal it is
};

}  // namespace text

// The text in the current language. A Chinese text without an English
// rendering comes back as it is (a test keeps that from happening).
const char* Tr(const char* chinese);
std::string_view Tr(std::string_view chinese);

}  // namespace corvel
