// The process's console and its standard handles (GetConsoleProcessList, GetStdHandle,
// SetStdHandle, GetConsoleMode, FreeConsole).
//
// Simulated: this platform has no console objects, so whether the process has a console and
// who else is attached to it is a setting. MW_WIN_CONSOLE in the real environment names it:
//
//   shared  (also when unset or anything else) the console of a terminal: this process and the
//           one that started it are attached, as when a shell runs the program
//   alone   a console of its own, as when the program is started from the Start menu, at logon
//           or by another program without one
//   none    no console at all
//
// A test sets it on its machine with testing::set_console_attachment. While the process has a
// console, the three original standard handles are console handles (get_console_mode succeeds
// on them, whatever the descriptors really are); after free_console the process has none.
//
// Real where it can be: set_std_handle makes the handle's descriptor the process's descriptor
// 0, 1 or 2 (dup2), so everything written to standard output or error afterwards goes where the
// handle points. The caller keeps the handle open for as long as it is the standard handle, as
// on Windows. free_console leaves the real descriptors alone.
#pragma once

#include <cstdint>

#include "mw/win/error.hpp"
#include "mw/win/handles.hpp"

namespace mw::win {

inline constexpr DWORD std_input_handle = static_cast<DWORD>(-10);
inline constexpr DWORD std_output_handle = static_cast<DWORD>(-11);
inline constexpr DWORD std_error_handle = static_cast<DWORD>(-12);

// GetConsoleProcessList: the number of processes attached to this process's console, with up to
// `capacity` of their ids stored in `ids` (none when the count exceeds the capacity: the count is
// then the size the caller needs). 0 with the last error set when the process has no console.
DWORD get_console_process_list(DWORD* ids, DWORD capacity);

// GetStdHandle: the handle for std_input_handle, std_output_handle or std_error_handle, or
// NULL_HANDLE when the process has none there (its descriptor is closed); invalid_handle_value
// with error_invalid_parameter for any other value.
HANDLE get_std_handle(DWORD which);

// SetStdHandle: makes `handle` (a file or pipe handle, or an original standard handle) the
// standard handle `which`. error_invalid_parameter for another `which`, error_invalid_handle
// for a handle without a descriptor.
bool set_std_handle(DWORD which, HANDLE handle);

// GetConsoleMode: true with the console's mode for a console handle; false with
// error_invalid_handle for anything else, and for every handle once the console is gone.
bool get_console_mode(HANDLE handle, DWORD* mode);

// FreeConsole: detaches the process from its console (a process without one succeeds as well).
bool free_console();

}  // namespace mw::win
