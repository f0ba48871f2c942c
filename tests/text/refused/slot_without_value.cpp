// expect: MessageSlotsDoNotFitItsValues
#include "text/message.h"

// A message with one slot and no value must not build.
std::string Said() { return corvel::text::Format("文件过大 {}"); }
