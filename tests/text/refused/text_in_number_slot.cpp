// expect: MessageSlotsDoNotFitItsValues
#include "text/message.h"

// A text value in a hex number slot must not build.
std::string Said() { return corvel::text::Format("0x{:08X}", "1000"); }
