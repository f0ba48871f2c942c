// expect: builds
// The control: the same includes and a message that is right, so a failure
// of the others is theirs and not the setup's.
#include "text/message.h"

std::string Said() { return corvel::text::Format("文件过大 {}", "a.hex"); }
