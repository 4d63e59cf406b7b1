// SendInput's record and the simulated focused text box.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mw/win/input.hpp"

namespace mw::win::testing {

struct KeyInput {
  WORD vk = 0;
  WORD scan = 0;
  DWORD flags = 0;
  DWORD time = 0;
  ULONG_PTR extra = 0;
  bool operator==(const KeyInput&) const = default;
};
struct MouseInput {
  LONG dx = 0;
  LONG dy = 0;
  DWORD data = 0;
  DWORD flags = 0;
  DWORD time = 0;
  ULONG_PTR extra = 0;
  bool operator==(const MouseInput&) const = default;
};
using SentInput = std::variant<KeyInput, MouseInput>;

// Every send_input call on the current machine (failed ones included), each with its inputs in
// the order given.
std::vector<std::vector<SentInput>> send_input_calls();
// Their number, cheap enough to poll while input flows.
std::size_t send_input_call_count();

// A text box with the keyboard focus: its text (UTF-16) and the selection [start, end).
struct TextBox {
  std::u16string text;
  std::size_t selection_start = 0;
  std::size_t selection_end = 0;
  bool operator==(const TextBox&) const = default;
};
void set_focused_text_box(const TextBox& box);
// The focused text box as the keys left it; nullopt when none was set.
std::optional<TextBox> focused_text_box();

}  // namespace mw::win::testing
