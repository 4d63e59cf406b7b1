#include "mw/win/testing/clipboard.hpp"

#include "clipboard_store.hpp"
#include "machine.hpp"
#include "utf16.hpp"

namespace mw::win::testing {

void hold_clipboard_elsewhere(bool held) {
  detail::current_machine()->clipboard.with([&](ClipboardState& c) { c.held_elsewhere = held; });
}

void put_clipboard_content(const std::map<UINT, std::vector<std::uint8_t>>& formats) {
  (void)detail::change_clipboard_content([&](detail::ClipboardContent& c) { c = formats; });
}

void put_clipboard_text(std::u16string_view text) {
  put_clipboard_content({{cf_unicodetext, detail::utf16_bytes_with_nul(text)}});
}

std::map<UINT, std::vector<std::uint8_t>> clipboard_content() { return detail::read_clipboard_content(); }

std::optional<std::u16string> clipboard_text() {
  return detail::unicode_text_of(detail::read_clipboard_content());
}

bool clipboard_is_open() {
  return detail::current_machine()->clipboard.with([](ClipboardState& c) { return c.opened_by.has_value(); });
}

std::size_t live_global_blocks() {
  return detail::current_machine()->global_memory.with([](GlobalMemory& g) { return g.blocks.size(); });
}

}  // namespace mw::win::testing
