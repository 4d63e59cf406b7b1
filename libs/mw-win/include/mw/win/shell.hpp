// The shell's execute call (ShellExecuteW).
//
// Nothing is started on this platform: every call is recorded with its arguments, and the
// result is the one a test scripted (a success value above 32 unless told otherwise). A failed
// call returns 32 or less and sets the last error: a call made to fail through
// testing::fail_call("shell_execute", code) returns a code of 32 or less as it is, a declined
// elevation (error_cancelled) as se_err_accessdenied and any other code as 0.
//
// The one exception is the "runas" verb when a test opted in (testing::script_runas): it then
// really starts the program, with a high integrity label, or fails as a user declining the
// administrator prompt does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mw/win/error.hpp"

namespace mw::win {

#if MW_WIN_REAL_SDK
using ::HWND;
#else
using HWND = void*;
#endif
using HINSTANCE_RESULT = std::intptr_t;  // ShellExecuteW's HINSTANCE, read as a number

inline constexpr int sw_hide = 0;
inline constexpr int sw_shownormal = 1;

inline constexpr HINSTANCE_RESULT se_err_fnf = 2;
inline constexpr HINSTANCE_RESULT se_err_pnf = 3;
inline constexpr HINSTANCE_RESULT se_err_accessdenied = 5;
inline constexpr HINSTANCE_RESULT se_err_noassoc = 31;

inline constexpr DWORD error_cancelled = 1223;  // the user refused (the elevation prompt)

// ShellExecuteW. An empty verb, parameter text or directory stands for a null argument.
// Above 32: the shell took the request; 32 or less: its error.
HINSTANCE_RESULT shell_execute(HWND owner, std::u16string_view verb, std::u16string_view file,
                               std::u16string_view parameters, std::u16string_view directory,
                               int show);

}  // namespace mw::win
