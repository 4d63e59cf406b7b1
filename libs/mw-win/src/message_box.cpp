#include "mw/win/message_box.hpp"

#include <string>

#include "desktop_log.hpp"
#include "machine.hpp"
#include "utf16.hpp"
#include "windowing_internal.hpp"

namespace mw::win {

int message_box(HWND /*owner*/, std::u16string_view text, std::u16string_view caption, UINT type) {
  const auto machine = detail::current_machine();
  detail::note_thread_affine_call(machine, "message_box");
  const auto code = detail::enter_call(*machine, "message_box");
  bool modal = false;
  int answer = machine->message_boxes.with([&](MessageBoxState& s) {
    s.calls.push_back({std::u16string(text), std::u16string(caption), type});
    modal = !code && s.modal;
    if (modal) s.open = MessageBoxState::Open{std::u16string(text), std::u16string(caption), type, std::nullopt};
    return s.answer;
  });
  if (modal) {
    // On screen until the script answers; the owner's thread keeps dispatching meanwhile.
    answer = detail::run_modal(*machine, [&]() -> std::optional<int> {
      return machine->message_boxes.with([](MessageBoxState& s) -> std::optional<int> {
        if (!s.open || !s.open->answer) return std::nullopt;
        const int button = *s.open->answer;
        s.open.reset();
        return button;
      });
    });
  }
  detail::append_desktop_log("message_box", {{"text", detail::utf16_to_utf8_lossy(text)},
                                             {"caption", detail::utf16_to_utf8_lossy(caption)},
                                             {"type", type},
                                             {"answer", code ? 0 : answer}});
  if (code) {
    set_last_error(*code);
    return 0;
  }
  return answer;
}

}  // namespace mw::win
