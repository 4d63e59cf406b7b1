// The clipboard as plain Unicode text, and the phone's text commands, which rewrite whatever is
// selected in the program that has the keyboard focus by copying it through the clipboard,
// rewriting it and pasting the result over it.
//
// The clipboard is shared with every other program: it is opened with a few short retries, held
// only for one read or write, and the user's text is put back after a text command. Only the
// text format is saved and restored; other formats (a copied picture) are lost to a command.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mw/protocol/transfer_messages.hpp"

namespace mw::os {

inline constexpr int CLIPBOARD_OPEN_ATTEMPTS = 10;
inline constexpr std::chrono::milliseconds CLIPBOARD_RETRY_PAUSE{20};
inline constexpr std::chrono::milliseconds SELECTION_SETTLE{400};

// The waits, configurable so that tests do not sleep for real.
struct ClipboardWaits {
  std::chrono::milliseconds retry_pause = CLIPBOARD_RETRY_PAUSE;
  std::chrono::milliseconds selection_settle = SELECTION_SETTLE;
};

// True when the clipboard is open for this thread; the caller closes it.
bool open_clipboard_with_retry(const ClipboardWaits& waits = {});
// The clipboard's text up to its first NUL (possibly empty), or nullopt when it holds no text
// or cannot be opened. Unpaired surrogates read as U+FFFD.
std::optional<std::string> get_clipboard_text(const ClipboardWaits& waits = {});
// Replaces all clipboard content with `text`; false when the clipboard is busy or a step failed.
bool set_clipboard_text(std::string_view text, const ClipboardWaits& waits = {});

// Rewrites the focused program's selection: nullopt when nothing was selected, else the
// selected text and its rewritten form (also when the paste could not be made). Blocks for one
// settle wait, two when it pastes.
std::optional<std::pair<std::string, std::string>> transform_selection(
    protocol::TextCommandKind kind, const ClipboardWaits& waits = {});
// Puts a saved clipboard text back (nothing when none was saved); a failure is written to
// standard error.
void restore_clipboard_text(const std::optional<std::string>& saved, const ClipboardWaits& waits = {});

}  // namespace mw::os
