#include "mw/win/testing/message_box.hpp"

#include "machine.hpp"

namespace mw::win::testing {

std::vector<MessageBoxCall> message_box_calls() {
  return detail::current_machine()->message_boxes.with([](MessageBoxState& s) {
    std::vector<MessageBoxCall> out;
    for (const auto& c : s.calls) out.push_back({c.text, c.caption, c.type});
    return out;
  });
}

void set_message_box_answer(int button) {
  detail::current_machine()->message_boxes.with([&](MessageBoxState& s) { s.answer = button; });
}

}  // namespace mw::win::testing
