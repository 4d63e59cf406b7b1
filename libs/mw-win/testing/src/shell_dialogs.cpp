#include "mw/win/testing/shell_dialogs.hpp"

#include <thread>

#include "machine.hpp"

namespace mw::win::testing {
namespace {

ShellDialogView view_of(const ShellDialogState::Dialog& d) {
  return {d.kind, d.title, d.options, reinterpret_cast<void*>(d.owner)};
}

}  // namespace

void set_shell_dialogs_modal(bool modal) {
  detail::current_machine()->shell_dialogs.with([&](ShellDialogState& s) { s.modal = modal; });
}

void queue_dialog_answer(std::vector<std::u16string> folders) {
  detail::current_machine()->shell_dialogs.with([&](ShellDialogState& s) {
    s.queued.push_back({folders.empty(), std::move(folders)});
  });
}

std::optional<ShellDialogView> wait_for_dialog(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto open = detail::current_machine()->shell_dialogs.with([](ShellDialogState& s) -> std::optional<ShellDialogView> {
      if (!s.open || s.open->answer) return std::nullopt;
      return view_of(*s.open);
    });
    if (open || std::chrono::steady_clock::now() >= end) return open;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool answer_dialog(std::vector<std::u16string> folders) {
  return detail::current_machine()->shell_dialogs.with([&](ShellDialogState& s) {
    if (!s.open || s.open->answer) return false;
    s.open->answer = ShellDialogState::Answer{folders.empty(), std::move(folders)};
    return true;
  });
}

std::vector<ShellDialogView> shown_dialogs() {
  return detail::current_machine()->shell_dialogs.with([](ShellDialogState& s) {
    std::vector<ShellDialogView> out;
    for (const auto& d : s.shown) out.push_back(view_of(d));
    return out;
  });
}

}  // namespace mw::win::testing
