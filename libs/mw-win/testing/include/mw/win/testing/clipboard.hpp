// The clipboard as another program sees it, and the global memory blocks still alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mw/win/clipboard.hpp"

namespace mw::win::testing {

// Another program holds the clipboard open (every open_clipboard fails) until released.
void hold_clipboard_elsewhere(bool held);
// Replaces the whole clipboard content, as another program's copy does.
void put_clipboard_content(const std::map<UINT, std::vector<std::uint8_t>>& formats);
// Puts `text` as cf_unicodetext with its terminating NUL (and nothing else).
void put_clipboard_text(std::u16string_view text);
std::map<UINT, std::vector<std::uint8_t>> clipboard_content();
// The cf_unicodetext units up to the first NUL; nullopt when the format is absent.
std::optional<std::u16string> clipboard_text();
// Whether some thread of this machine has the clipboard open now.
bool clipboard_is_open();
// Global memory blocks allocated and not freed (handed to the clipboard counts as freed).
std::size_t live_global_blocks();

}  // namespace mw::win::testing
