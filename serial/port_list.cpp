// What every system's port list shares: the one-line form of a port.
#include "serial/port_list.h"
#include "text/message.h"

namespace corvel::serial {
namespace {

// Device texts are the vendor's: quoted, and kept on one line whatever they hold.
void AppendQuoted(std::string& line, const char* key, const std::string& text) {
  // An empty text adds nothing, not even the key, so absent fields leave no trace.
  if (text.empty()) return;
  line += ' ';
  line += key;
  line += "=\"";
  for (const char c : text) {
    // Unsigned, so bytes above 0x7F such as UTF-8 compare as large values and are copied
    // unchanged.
    const auto byte = static_cast<unsigned char>(c);
    // Quotes and backslashes get a backslash, so a"b becomes a\"b.
    if (c == '"' || c == '\\') {
      line += '\\';
      line += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      // Control bytes and DEL become hex escapes that keep the line whole; a newline becomes \x0a.
      corvel::text::FormatTo(line, "\\x{:02x}", byte);
    } else {
      line += c;
    }
  }
  line += '"';
}

void AppendField(std::string& line, const char* key, const std::string& value) {
  if (value.empty()) return;
  line += ' ';
  line += key;
  line += '=';
  line += value;
}

}  // namespace

std::string DescribePort(const PortDetails& port) {
  std::string line = port.path;
  if (port.usb) {
    // Four hex digits each, zero-padded: vendor 0x12 and product 0x3 give usb=0012:0003.
    AppendField(line, "usb", text::Format("{:04x}:{:04x}", port.vendorId, port.productId));
  }
  AppendQuoted(line, "manufacturer", port.manufacturer);
  AppendQuoted(line, "product", port.product);
  AppendQuoted(line, "serial", port.serialNumber);
  // A negative interface number is left out.
  if (port.interfaceNumber >= 0) AppendField(line, "interface", std::to_string(port.interfaceNumber));
  AppendField(line, "driver", port.driver);
  AppendField(line, "by-id", port.byId);
  return line;
}

std::vector<std::string> ListPorts(const std::string& sysRoot, const std::string& devRoot) {
  std::vector<std::string> paths;
  for (PortDetails& port : ListPortDetails(sysRoot, devRoot)) paths.push_back(std::move(port.path));
  return paths;
}

}  // namespace corvel::serial
