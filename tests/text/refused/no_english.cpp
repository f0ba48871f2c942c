// expect: ChineseTextWithoutEnglishInEnglishH
#include "text/message.h"

// Chinese text with no English rendering must fail to build.
std::string Said() { return corvel::text::Format("没有英文的一句 {}", 1); }
