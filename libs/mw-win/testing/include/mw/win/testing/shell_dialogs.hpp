// The shell's folder dialogs as a test answers them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "mw/win/shell_dialogs.hpp"

namespace mw::win::testing {

struct ShellDialogView {
  std::string kind;  // "file_open" or "browse_for_folder"
  std::u16string title;
  DWORD options = 0;
  void* owner = nullptr;
  bool operator==(const ShellDialogView&) const = default;
};

// Dialogs stay open until answered (off: each is cancelled at once unless an answer is queued).
void set_shell_dialogs_modal(bool modal);
// The answer of the next dialog to open, taken at once: the folders, or a cancel when empty.
void queue_dialog_answer(std::vector<std::u16string> folders);
std::optional<ShellDialogView> wait_for_dialog(std::chrono::milliseconds timeout);
// Answers the open dialog (no folders: cancelled); false when none is open.
bool answer_dialog(std::vector<std::u16string> folders);
std::vector<ShellDialogView> shown_dialogs();

}  // namespace mw::win::testing
