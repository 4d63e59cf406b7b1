#include "mw/os/clipboard.hpp"

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "mw/base/text.hpp"
#include "mw/win/clipboard.hpp"
#include "mw/win/input.hpp"

namespace mw::os {
namespace {

constexpr win::WORD kVkControl = 0x11;
constexpr win::WORD kVkC = 0x43;
constexpr win::WORD kVkV = 0x56;

// Control down, the letter down, the letter up, Control up, in one call so that nothing the
// user types lands between them.
void send_control_chord(win::WORD letter) {
  win::INPUT inputs[4];
  const win::WORD keys[4] = {kVkControl, letter, letter, kVkControl};
  for (int i = 0; i < 4; ++i) {
    inputs[i].type = win::input_keyboard;
    inputs[i].ki = win::KEYBDINPUT{keys[i], 0, i < 2 ? 0u : win::keyeventf_keyup, 0, 0};
  }
  // Whether the keys arrived cannot be told from here; the clipboard afterwards says it.
  (void)win::send_input(4, inputs, static_cast<int>(sizeof(win::INPUT)));
}

// Closes the clipboard when it goes out of scope, so every way out of an operation that opened
// it closes it exactly once.
struct ClipboardCloser {
  ~ClipboardCloser() { (void)win::close_clipboard(); }
};

}  // namespace

bool open_clipboard_with_retry(const ClipboardWaits& waits) {
  for (int attempt = 0; attempt < CLIPBOARD_OPEN_ATTEMPTS; ++attempt) {
    if (win::open_clipboard(nullptr)) return true;
    std::this_thread::sleep_for(waits.retry_pause);
  }
  return false;
}

std::optional<std::string> get_clipboard_text(const ClipboardWaits& waits) {
  if (!open_clipboard_with_retry(waits)) return std::nullopt;
  ClipboardCloser close;
  const win::HGLOBAL block = win::get_clipboard_data(win::cf_unicodetext);
  if (block == nullptr) return std::nullopt;
  const void* data = win::global_lock(block);
  if (data == nullptr) return std::nullopt;
  // A block from another program need not end in a NUL: read at most to its end.
  const std::size_t units = win::global_size(block) / 2;
  std::u16string text;
  text.reserve(units);
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < units; ++i) {
    char16_t u;
    std::memcpy(&u, bytes + 2 * i, sizeof u);
    if (u == 0) break;
    text.push_back(u);
  }
  (void)win::global_unlock(block);
  return mw::utf16_to_utf8_lossy(text);
}

bool set_clipboard_text(std::string_view text, const ClipboardWaits& waits) {
  std::u16string units = mw::utf8_to_utf16_lossy(text);
  units.push_back(u'\0');
  if (!open_clipboard_with_retry(waits)) return false;
  ClipboardCloser close;
  (void)win::empty_clipboard();
  const std::size_t size = units.size() * sizeof(char16_t);
  const win::HGLOBAL block = win::global_alloc(win::gmem_moveable, size);
  if (block == nullptr) return false;
  void* data = win::global_lock(block);
  if (data == nullptr) {
    (void)win::global_free(block);
    return false;
  }
  std::memcpy(data, units.data(), size);
  (void)win::global_unlock(block);
  if (win::set_clipboard_data(win::cf_unicodetext, block) == nullptr) {
    // Still ours: the clipboard takes the block only when it accepts it.
    (void)win::global_free(block);
    return false;
  }
  return true;
}

void restore_clipboard_text(const std::optional<std::string>& saved, const ClipboardWaits& waits) {
  if (!saved) return;
  if (!set_clipboard_text(*saved, waits)) {
    fmt::print(stderr, "selection: could not put the clipboard back after a text command\n");
  }
}

std::optional<std::pair<std::string, std::string>> transform_selection(protocol::TextCommandKind kind,
                                                                        const ClipboardWaits& waits) {
  const std::optional<std::string> saved = get_clipboard_text(waits);
  // Puts the user's text back on every way out, an exception from the rewriting included.
  struct Restore {
    const std::optional<std::string>& saved;
    const ClipboardWaits& waits;
    ~Restore() { restore_clipboard_text(saved, waits); }
  } restore{saved, waits};

  // The empty text first, so that a copy that copies nothing is told from one that does.
  (void)set_clipboard_text("", waits);
  send_control_chord(kVkC);
  std::this_thread::sleep_for(waits.selection_settle);

  const std::optional<std::string> selected = get_clipboard_text(waits);
  if (!selected || selected->empty()) return std::nullopt;
  std::string rewritten = protocol::apply_text_command(kind, *selected);
  if (set_clipboard_text(rewritten, waits)) {
    send_control_chord(kVkV);
    std::this_thread::sleep_for(waits.selection_settle);
  }
  return std::pair{*selected, std::move(rewritten)};
}

}  // namespace mw::os
