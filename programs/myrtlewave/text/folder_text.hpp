// Folder paths as the system's dialogs hand them out (UTF-16) and as the user and the stored
// lists see them (UTF-8 text).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace mw::app {

// Strict UTF-16 → UTF-8: an unpaired surrogate is an error, whose text names it and its index.
std::expected<std::string, std::string> decode_path_utf16(std::u16string_view path);

// The path as the user reads it: ill-formed bytes replaced, "\\?\UNC\server\share" shown as
// "\\server\share" and a leading "\\?\" removed — the same text as a workspace's folders.
std::string folder_display_text(std::string_view path);

}  // namespace mw::app
