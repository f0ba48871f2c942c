/*
 * Turns user-data text into an image through the shared hex-pair parser, with file reading and
 * file-named errors layered on top.
 */
#include "program/user_data_reader.h"

#include <utility>

#include "text/read_file.h"
#include "text/message.h"

namespace corvel::program {

Result<ImageBuffer> ReadUserDataImage(std::string_view fileText) {
  auto bytes = text::ParseHexPairFile(fileText, kUserDataLimit);
  if (!bytes) return bytes.error();
  return ImageBuffer{std::move(*bytes)};
}

Result<ImageBuffer> ReadUserDataImageFile(const std::string& path) {
  auto bytes = text::ReadFile(path);
  if (!bytes) return bytes.error();
  return ReadUserDataImageFile(path, *bytes);
}

Result<ImageBuffer> ReadUserDataImageFile(const std::string& path, std::string_view contents) {
  // ParseContents runs ReadUserDataImage over the contents; the empty check below applies only to
  // a parse that succeeded.
  auto image = text::ParseContents(path, contents, ReadUserDataImage);
  // Downloading nothing would still erase the user data area.
  if (image && image->data.empty()) return MakeError(ErrorKind::kBadInput, text::Format("{}: 没有用户数据", path));
  return image;
}

}  // namespace corvel::program
