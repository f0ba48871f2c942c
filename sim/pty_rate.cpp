// Kept apart: <asm/termbits.h> (termios2) cannot share a file with <termios.h>.
#include "sim/pty_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "text/message.h"

namespace corvel::sim {

// Reports the output speed as a plain number from termios2, so any rate the line was set to reads
// back as given, not as a B-constant.
Result<uint32_t> ReadLineRate(int fd) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return MakeError(ErrorKind::kIo, text::Format("TCGETS2: {}", std::strerror(errno)));
  return static_cast<uint32_t>(t.c_ospeed);
}

Result<void> SetLineRate(int fd, uint32_t rate) {
  struct termios2 t {};
  // Read first so every other flag survives; only the speed fields change.
  if (ioctl(fd, TCGETS2, &t) != 0) return MakeError(ErrorKind::kIo, text::Format("TCGETS2: {}", std::strerror(errno)));
  // Clearing the speed field for output and, shifted by IBSHIFT, for input, then setting BOTHER,
  // makes the kernel take c_ispeed and c_ospeed as literal rates, so a rate like 250000 works too.
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = rate;
  t.c_ospeed = rate;
  if (ioctl(fd, TCSETS2, &t) != 0) return MakeError(ErrorKind::kIo, text::Format("TCSETS2: {}", std::strerror(errno)));
  return {};
}

}  // namespace corvel::sim
