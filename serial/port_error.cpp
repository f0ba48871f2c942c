/*
 * Builds the multi-line warning that SerialPort sends through OnPortError when a configuration
 * step fails.
 */
#include "serial/serial_port.h"
#include "text/message.h"

namespace corvel::serial {

std::string FormatPortError(const std::string& step, const std::string& text, const std::string& path) {
  return corvel::text::Format("WARNING:  {} Failed with the following error: \n{}\nPort: {}\n", step, text, path);
}

}  // namespace corvel::serial
