// The process's console as a test sets it, and what the program did with it.
#pragma once

#include "mw/win/console.hpp"

namespace mw::win::testing {

enum class ConsoleAttachment {
  Shared,  // a terminal's console, shared with the process that started this one
  Alone,   // a console of this process's own
  None,    // no console
};

// Replaces what MW_WIN_CONSOLE would say for the current machine; a console let go with
// free_console is back.
void set_console_attachment(ConsoleAttachment attachment);
// Whether free_console was called on the current machine.
bool console_freed();

}  // namespace mw::win::testing
