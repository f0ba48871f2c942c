#include "text/translation.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "text/english.h"
#include "text/message.h"

namespace corvel {

namespace text {

namespace {

// Whether every sentence is one: a key neither starts nor ends with a blank,
// the English has the Chinese's slots, and no key is there twice. Checked
// once, here, so that a table that breaks it does not build.
consteval bool SentencesAreWhole() {
  const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
  for (size_t i = 0; i < std::size(kSentences); ++i) {
    const std::string_view chinese = kSentences[i].chinese;
    if (chinese.empty() || blank(chinese.front()) || blank(chinese.back())) return false;
    if (!detail::HasNonAscii(chinese)) return false;
    if (!detail::SameSlots(chinese, kSentences[i].english)) return false;
    for (size_t j = 0; j < i; ++j) {
      if (kSentences[j].chinese == chinese) return false;
    }
  }
  return true;
}
static_assert(SentencesAreWhole(), "english.h: a key with a blank at an end, a slot the English lacks, or a key twice");
static_assert(std::size(kSentences) < detail::kSameInEveryLanguage);

std::atomic<Language> language{Language::kChinese};

// Sorted by the Chinese text once, at the first English lookup; every later
// lookup is a binary search that allocates nothing.
const std::vector<const Translation*>& SortedTranslations() {
  static const std::vector<const Translation*> sorted = [] {
    std::vector<const Translation*> pointers;
    for (const Translation& entry : kSentences) pointers.push_back(&entry);
    std::sort(pointers.begin(), pointers.end(),
              [](const Translation* a, const Translation* b) { return a->chinese < b->chinese; });
    return pointers;
  }();
  return sorted;
}

const Translation* Find(std::string_view chinese) {
  const auto& sorted = SortedTranslations();
  const auto at = std::lower_bound(sorted.begin(), sorted.end(), chinese,
                                   [](const Translation* entry, std::string_view key) { return entry->chinese < key; });
  if (at == sorted.end() || (*at)->chinese != chinese) return nullptr;
  return *at;
}

}  // namespace

void SetLanguage(Language chosen) { language.store(chosen, std::memory_order_relaxed); }

Language CurrentLanguage() { return language.load(std::memory_order_relaxed); }

std::optional<Language> ParseLanguage(std::string_view name) {
  if (name == "zh") return Language::kChinese;
  if (name == "en") return Language::kEnglish;
  return std::nullopt;
}

const char* LanguageName(Language chosen) { return chosen == Language::kEnglish ? "en" : "zh"; }

}  // namespace text

const char* Tr(const char* chinese) {
  if (text::CurrentLanguage() == text::Language::kChinese) return chinese;
  const text::Translation* found = text::Find(chinese);
  return found != nullptr ? found->english.data() : chinese;
}

std::string_view Tr(std::string_view chinese) {
  if (text::CurrentLanguage() == text::Language::kChinese) return chinese;
  const text::Translation* found = text::Find(chinese);
  return found != nullptr ? found->english : chinese;
}

}  // namespace corvel
