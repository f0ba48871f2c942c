// expect: MessageSlotsDoNotFitItsValues
#include "text/message.h"

// A slotted Untranslated text as Message<> with no value type must not build.
constexpr corvel::text::Message<> kHeader = corvel::text::Untranslated{"/*为0x{:08X}时有效*/"};
