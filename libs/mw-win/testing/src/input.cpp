#include "mw/win/testing/input.hpp"

#include "machine.hpp"

namespace mw::win::testing {

std::size_t send_input_call_count() {
  return detail::current_machine()->input.with([](InputState& s) { return s.calls.size(); });
}

std::vector<std::vector<SentInput>> send_input_calls() {
  return detail::current_machine()->input.with([](InputState& s) {
    std::vector<std::vector<SentInput>> out;
    for (const auto& call : s.calls) {
      auto& inputs = out.emplace_back();
      for (const auto& in : call) {
        if (in.type == input_keyboard) {
          inputs.emplace_back(KeyInput{in.ki.wVk, in.ki.wScan, in.ki.dwFlags, in.ki.time, in.ki.dwExtraInfo});
        } else {
          inputs.emplace_back(MouseInput{in.mi.dx, in.mi.dy, in.mi.mouseData, in.mi.dwFlags, in.mi.time,
                                         in.mi.dwExtraInfo});
        }
      }
    }
    return out;
  });
}

void set_focused_text_box(const TextBox& box) {
  detail::current_machine()->input.with([&](InputState& s) {
    s.focused_text_box = InputState::TextBox{box.text, box.selection_start, box.selection_end};
  });
}

std::optional<TextBox> focused_text_box() {
  return detail::current_machine()->input.with([](InputState& s) -> std::optional<TextBox> {
    if (!s.focused_text_box) return std::nullopt;
    const auto& b = *s.focused_text_box;
    return TextBox{b.text, b.selection_start, b.selection_end};
  });
}

}  // namespace mw::win::testing
