// expect: a message slot shows numbers and texts
#include "text/message.h"

std::string Said() { return corvel::text::Format("{}", true); }
