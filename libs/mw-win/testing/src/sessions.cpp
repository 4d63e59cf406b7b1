#include "mw/win/testing/sessions.hpp"

#include "machine.hpp"

namespace mw::win::testing {

void set_console_session(std::optional<ConsoleSession> session) {
  detail::current_machine()->sessions.with([&](SessionScript& s) {
    s.scripted = true;
    s.console.reset();
    if (session) s.console = SessionScript::Console{session->id, session->user, session->domain, session->uid};
  });
}

}  // namespace mw::win::testing
