// Naming the calling thread, so a debugger, a crash dump or the system's process tools tell the
// program's threads apart.
#pragma once

#include <string_view>

namespace mw::win {

// SetThreadDescription(GetCurrentThread(), description). Here the name the kernel keeps is at
// most 15 bytes: a longer description is cut there, and a character outside ASCII reads '?'.
// False when the system keeps no thread names (a Windows before 10, 1607) or refused it.
bool set_thread_description(std::u16string_view description);

}  // namespace mw::win
