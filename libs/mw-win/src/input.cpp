#include "mw/win/input.hpp"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "clipboard_store.hpp"
#include "desktop_internal.hpp"
#include "desktop_log.hpp"
#include "display_internal.hpp"
#include "machine.hpp"
#include "mw/win/environment.hpp"
#include "private_files.hpp"
#include "utf16.hpp"

namespace mw::win {
namespace {

constexpr WORD kVkC = 0x43;
constexpr WORD kVkV = 0x56;

bool control_held(const std::set<WORD>& keys) {
  return keys.contains(vk_control) || keys.contains(vk_lcontrol) || keys.contains(vk_rcontrol);
}

// What an edit control does with Ctrl+C: the selection goes to the clipboard as Unicode text;
// an empty selection leaves the clipboard alone.
void copy_selection(const InputState::TextBox& box) {
  if (box.selection_start == box.selection_end) return;
  const std::u16string selected =
      box.text.substr(box.selection_start, box.selection_end - box.selection_start);
  auto bytes = detail::utf16_bytes_with_nul(selected);
  (void)detail::change_clipboard_content([&](detail::ClipboardContent& c) {
    c.clear();
    c[cf_unicodetext] = std::move(bytes);
  });
}

// Ctrl+V: the clipboard's text up to its first NUL replaces the selection, and the caret ends
// after it. Without text on the clipboard nothing happens. The box's new text goes to the
// shared log, so a test in another process sees what was typed over.
void paste_over_selection(InputState::TextBox& box) {
  const auto text = detail::unicode_text_of(detail::read_clipboard_content());
  if (!text) return;
  box.text.replace(box.selection_start, box.selection_end - box.selection_start, *text);
  box.selection_start += text->size();
  box.selection_end = box.selection_start;
  detail::append_desktop_log("text_box", {{"text", detail::utf16_to_utf8_lossy(box.text)},
                                          {"selection", {box.selection_start, box.selection_end}}});
}

// The demo's desktop may put a text box in focus: "text_box": {"text": "...", "selection":
// [start, end]} in desktop.json, the selection in UTF-16 units. A box a test set stays; a
// broken entry leaves none.
void load_text_box(InputState& s) {
  if (s.fixture_read) return;
  s.fixture_read = true;
  if (s.focused_text_box) return;
  const auto file = detail::read_whole_file(stand_in_root() / "desktop.json");
  if (!file) return;
  try {
    const auto doc = nlohmann::json::parse(*file);
    const auto entry = doc.find("text_box");
    if (entry == doc.end()) return;
    InputState::TextBox box;
    box.text = detail::utf8_to_utf16_lossy(entry->value("text", std::string()));
    const auto selection = entry->value("selection", std::vector<std::size_t>{0, 0});
    if (selection.size() != 2 || selection[0] > selection[1] || selection[1] > box.text.size()) return;
    box.selection_start = selection[0];
    box.selection_end = selection[1];
    s.focused_text_box = std::move(box);
  } catch (const std::exception&) {
  }
}

nlohmann::json describe(const INPUT& in) {
  if (in.type == input_keyboard) {
    return {{"type", "keyboard"}, {"vk", in.ki.wVk},   {"scan", in.ki.wScan},
            {"flags", in.ki.dwFlags}, {"time", in.ki.time}, {"extra", in.ki.dwExtraInfo}};
  }
  return {{"type", "mouse"},         {"dx", in.mi.dx},     {"dy", in.mi.dy},
          {"data", in.mi.mouseData}, {"flags", in.mi.dwFlags}, {"time", in.mi.time},
          {"extra", in.mi.dwExtraInfo}};
}

}  // namespace

UINT send_input(UINT count, const INPUT* inputs, int size) {
  const auto machine = detail::current_machine();
  detail::note_thread_affine_call(machine, "send_input");
  auto code = detail::enter_call(*machine, "send_input");
  if (!code && (size != static_cast<int>(sizeof(INPUT)) || (count > 0 && inputs == nullptr))) {
    code = error_invalid_parameter;
  }
  const std::vector<INPUT> given = inputs ? std::vector<INPUT>(inputs, inputs + count) : std::vector<INPUT>{};

  nlohmann::json recorded = nlohmann::json::array();
  for (const auto& in : given) recorded.push_back(describe(in));
  detail::append_desktop_log("send_input", {{"inputs", std::move(recorded)}, {"ok", !code}});

  machine->input.with([&](InputState& s) {
    load_text_box(s);
    s.calls.push_back(given);
    if (code) return;
    for (const auto& in : given) {
      if (in.type != input_keyboard || (in.ki.dwFlags & keyeventf_unicode)) continue;
      const WORD vk = in.ki.wVk;
      if (in.ki.dwFlags & keyeventf_keyup) {
        s.keys_down.erase(vk);
        continue;
      }
      s.keys_down.insert(vk);
      if (!s.focused_text_box || !control_held(s.keys_down)) continue;
      if (vk == kVkC) copy_selection(*s.focused_text_box);
      if (vk == kVkV) paste_over_selection(*s.focused_text_box);
    }
  });
  if (code) {
    set_last_error(*code);
    return 0;
  }
  detail::with_desktop(*machine, [&](DesktopState& d) {
    for (const auto& in : given)
      if (in.type == input_mouse) detail::move_cursor_by_input(d, in.mi.dwFlags, in.mi.dx, in.mi.dy);
  });
  return count;
}

}  // namespace mw::win
