// The simulated desktop: the processes that own windows, their tokens and sessions, and the
// top-level windows in z-order (OpenProcess, QueryFullProcessImageNameW, OpenProcessToken,
// GetTokenInformation, ProcessIdToSessionId, TerminateProcess, EnumWindows and the window
// queries, focus, ShowWindow, PostMessageW, GetSystemMetrics).
//
// Nothing here is real on this platform. The desktop is loaded from desktop.json in the
// stand-in root when that file exists (the demo's desktop), and tests build it through
// mw::win-testing. This process itself is always known: placed on the desktop by a fixture
// entry marked "self", or else as a medium-integrity process in session 1 with no windows.
//
// What Windows does and this layer renders:
// - A minimised window reports the rectangle Windows gives minimised windows
//   (-32000, -32000, -31840, -31972); restoring it brings its own rectangle back.
// - A window that no longer exists has owner 0 and every query on it fails with
//   error_invalid_window_handle.
// - SetForegroundWindow obeys the script: allowed, refused unless the calling thread's input
//   is attached to another thread's (the foreground lock), or always refused.
// - PostMessageW with wm_close closes a simulated window at once; TerminateProcess ends a
//   simulated process (never this one) and removes its windows. Both are recorded, as are
//   SetForegroundWindow, ShowWindow, BringWindowToTop and AttachThreadInput.
// Window calls note their calling thread (testing::thread_affine_calls).
#pragma once

#include <cstdint>

#include "mw/win/error.hpp"
#include "mw/win/handles.hpp"
#include "mw/win/process.hpp"
#include "mw/win/shell.hpp"

namespace mw::win {

#if MW_WIN_REAL_SDK
using ::LONG;
#else
using LONG = std::int32_t;
#endif
using LPARAM = std::intptr_t;
using WPARAM = std::uintptr_t;
using PSID = void*;


// ---- processes and tokens -----------------------------------------------------------------
inline constexpr DWORD process_terminate = 0x0001;
inline constexpr DWORD process_query_limited_information = 0x1000;
inline constexpr DWORD token_query = 0x0008;

// Integrity levels (the last sub-authority of a token's mandatory label).
inline constexpr DWORD security_mandatory_low_rid = 0x1000;
inline constexpr DWORD security_mandatory_medium_rid = 0x2000;
inline constexpr DWORD security_mandatory_high_rid = 0x3000;
inline constexpr DWORD security_mandatory_system_rid = 0x4000;
inline constexpr DWORD se_group_integrity = 0x20;

struct SID_IDENTIFIER_AUTHORITY {
  std::uint8_t Value[6];
};
struct SID {
  std::uint8_t Revision;
  std::uint8_t SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];
};
struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};
struct TOKEN_MANDATORY_LABEL {
  SID_AND_ATTRIBUTES Label;
};

enum class TokenInformationClass : int {
  TokenIntegrityLevel = 25,
};

// OpenProcess: a handle for CloseHandle, or NULL_HANDLE (error_invalid_parameter for a process
// that does not exist or has ended, error_access_denied when it may not be opened).
HANDLE open_process(DWORD desired_access, bool inherit_handle, DWORD process_id);

// QueryFullProcessImageNameW: `*size` holds the buffer's length in UTF-16 units and receives
// the path's length without the terminator; error_insufficient_buffer when it does not fit.
bool query_full_process_image_name(HANDLE process, DWORD flags, char16_t* buffer, DWORD* size);

// GetCurrentProcess: the pseudo handle that stands for this process; it needs no closing.
HANDLE get_current_process();

// OpenProcessToken (token_query is all a token handle serves). This process's own token
// carries a high label when it runs as root or was started through the "runas" verb (see
// shell.hpp), a medium one otherwise.
bool open_process_token(HANDLE process, DWORD desired_access, HANDLE* token);

// GetTokenInformation for the integrity level: with a missing or short buffer it fails with
// error_insufficient_buffer and reports the size needed in `*return_length`.
bool get_token_information(HANDLE token, TokenInformationClass information_class, void* information,
                           DWORD length, DWORD* return_length);

// GetSidSubAuthorityCount and GetSidSubAuthority: pointers into the SID itself.
std::uint8_t* get_sid_sub_authority_count(PSID sid);
DWORD* get_sid_sub_authority(PSID sid, DWORD index);

// ProcessIdToSessionId.
bool process_id_to_session_id(DWORD process_id, DWORD* session_id);

// TerminateProcess on a handle opened with process_terminate.
bool terminate_process(HANDLE process, UINT exit_code);

// GetCurrentThreadId: the calling thread's id (its kernel thread id here).
DWORD get_current_thread_id();

// ---- windows ------------------------------------------------------------------------------
#if MW_WIN_REAL_SDK
using ::POINT;
using ::RECT;
#else
struct POINT {
  LONG x;
  LONG y;
};

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
#endif

// EnumWindows' callback: true goes on, false stops the enumeration.
using WNDENUMPROC = bool (*)(HWND window, LPARAM param);

inline constexpr int sw_showminimized = 2;
inline constexpr int sw_show = 5;
inline constexpr int sw_minimize = 6;
inline constexpr int sw_restore = 9;

inline constexpr UINT wm_close = 0x0010;

inline constexpr int sm_cxscreen = 0;
inline constexpr int sm_cyscreen = 1;
inline constexpr int sm_xvirtualscreen = 76;
inline constexpr int sm_yvirtualscreen = 77;
inline constexpr int sm_cxvirtualscreen = 78;
inline constexpr int sm_cyvirtualscreen = 79;

// EnumWindows: the top-level windows from the top of the z-order down, as they were when the
// call began. False when the callback stopped it (last error left as the callback set it).
bool enum_windows(WNDENUMPROC callback, LPARAM param);

bool is_window(HWND window);
bool is_window_visible(HWND window);
bool is_iconic(HWND window);
// GetWindowTextLengthW: 0 for an untitled window or a failure (the last error tells them apart).
int get_window_text_length(HWND window);
// GetWindowTextW: copies at most max_count - 1 units and a terminator; the units copied.
int get_window_text(HWND window, char16_t* buffer, int max_count);
// GetWindowThreadProcessId: the creating thread's id, 0 for a window that does not exist.
DWORD get_window_thread_process_id(HWND window, DWORD* process_id);
bool get_window_rect(HWND window, RECT* rect);
// GetClassNameW: as GetWindowTextW.
int get_class_name(HWND window, char16_t* buffer, int max_count);

HWND get_foreground_window();
bool set_foreground_window(HWND window);
bool bring_window_to_top(HWND window);
// ShowWindow: whether the window was visible before.
bool show_window(HWND window, int command);
bool attach_thread_input(DWORD attach, DWORD attach_to, bool attach_on);
bool post_message(HWND window, UINT message, WPARAM w_param, LPARAM l_param);

int get_system_metrics(int index);

}  // namespace mw::win
