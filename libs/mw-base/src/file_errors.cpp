#include <string>

#include "mw/base/files.hpp"

namespace mw {

std::string shared_file_error_text(const std::filesystem::path& path, const SharedFileError& error,
                                   std::string_view file_prefix) {
  // The system's text for its own number (errno here, a Win32 code on Windows), without the
  // full stop and line end that Windows texts carry.
  std::string message = std::system_category().message(error.error);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  const std::string reason = message + " (os error " + std::to_string(error.error) + ")";
  const auto text = [](const std::filesystem::path& p) {
    const std::u8string bytes = p.u8string();
    return std::string(bytes.begin(), bytes.end());
  };
  switch (error.step) {
    case SharedFileError::Step::Folder:
      return "create " + text(path.parent_path()) + ": " + reason;
    case SharedFileError::Step::OtherOwner:
      return "ring file " + text(path) + " belongs to another user";
    case SharedFileError::Step::File:
      break;
  }
  return std::string(file_prefix) + reason;
}

}  // namespace mw
