// The message box's record and its scripted answer.
#pragma once

#include <string>
#include <vector>

#include "mw/win/message_box.hpp"

namespace mw::win::testing {

struct MessageBoxCall {
  std::u16string text;
  std::u16string caption;
  UINT type = 0;
  bool operator==(const MessageBoxCall&) const = default;
};

// Every message_box call on the current machine, failed ones included.
std::vector<MessageBoxCall> message_box_calls();
// The button every later box answers with (idok on a fresh machine).
void set_message_box_answer(int button);

}  // namespace mw::win::testing
