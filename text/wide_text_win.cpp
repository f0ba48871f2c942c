/*
 * Converts text between UTF-8 and UTF-16 with the Windows code-page calls, and turns a system
 * error code into a UTF-8 message. Each conversion first asks the API how long the output will be,
 * then converts into a string of exactly that length. SystemErrorText passes the system's wide
 * message through Utf8FromWide.
 */
#include "text/wide_text.h"

#include <windows.h>

#include "text/message.h"

namespace corvel {

std::wstring WideFromUtf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  // With no output buffer the call only returns the number of UTF-16 units needed; zero or a
  // negative count leaves an empty result.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(length > 0 ? length : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), length);
  return out;
}

std::string Utf8FromWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::string SystemErrorText(unsigned long error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // When the system has no text for the code, the message falls back to the number itself.
  std::string text = length > 0 ? Utf8FromWide({buffer, length}) : text::Format("error {}", error);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace corvel
