// Internal: the clipboard's content, kept in clipboard.json under the stand-in root so that
// every process of the stand-in sees the same clipboard.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mw/win/clipboard.hpp"

namespace mw::win::detail {

using ClipboardContent = std::map<UINT, std::vector<std::uint8_t>>;

// The content now (empty when nothing was ever copied or the file cannot be read).
ClipboardContent read_clipboard_content();
// Runs `change` on the content under the store's lock and saves the result; false when the
// store cannot be written.
bool change_clipboard_content(const std::function<void(ClipboardContent&)>& change);

// The cf_unicodetext units up to the first NUL (or the end); nullopt when the format is absent.
std::optional<std::u16string> unicode_text_of(const ClipboardContent& content);

}  // namespace mw::win::detail
