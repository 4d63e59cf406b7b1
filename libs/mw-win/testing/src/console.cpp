#include "mw/win/testing/console.hpp"

#include "machine.hpp"

namespace mw::win::testing {

void set_console_attachment(ConsoleAttachment attachment) {
  detail::current_machine()->console.with([&](ConsoleState& s) {
    switch (attachment) {
      case ConsoleAttachment::Shared: s.scripted = ConsoleState::Attachment::Shared; break;
      case ConsoleAttachment::Alone: s.scripted = ConsoleState::Attachment::Alone; break;
      case ConsoleAttachment::None: s.scripted = ConsoleState::Attachment::None; break;
    }
    s.freed = false;
  });
}

bool console_freed() {
  return detail::current_machine()->console.with([](ConsoleState& s) { return s.freed; });
}

}  // namespace mw::win::testing
