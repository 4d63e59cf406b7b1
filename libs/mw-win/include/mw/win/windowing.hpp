// This process's own windows: window classes, windows with their procedures and user data,
// per-thread message queues (RegisterClassExW, CreateWindowExW, DestroyWindow, DefWindowProcW,
// GetMessageW, TranslateMessage, DispatchMessageW, PostQuitMessage, Get/SetWindowLongPtrW,
// GetModuleHandleW, RegisterWindowMessageW, FindWindowW), the notification area
// (Shell_NotifyIconW), popup menus (CreatePopupMenu, AppendMenuW, TrackPopupMenu, DestroyMenu,
// GetCursorPos), session notifications (WTSRegisterSessionNotification) and the user-interface
// language (GetUserDefaultUILanguage).
//
// What the simulated desktop does and this layer renders:
// - A window belongs to the thread that created it; a message posted from any thread waits in
//   that thread's queue, and its procedure runs on that thread when the thread dispatches it.
//   Posting to a destroyed window fails with error_invalid_window_handle. When a thread ends,
//   its windows and queue go (without messages), as on Windows.
// - A popup menu and a message box stay open until the script answers (or take an answer the
//   script queued beforehand); while open, the thread's posted messages are dispatched.
// - The script plays the user and the shell: mouse messages on a notification icon, power
//   resume and suspend, session lock and unlock, an Explorer restart ("TaskbarCreated").
// - The UI language is MW_WIN_UI_LANGUAGE (a LANGID in hexadecimal) when set, else derived
//   from the locale variables: zh_CN 0x0804, zh_TW 0x0404, zh_HK 0x0C04, anything else 0x0409.
// These windows are never DPI-scaled. Every call is fault-injectable by its snake_case name.
#pragma once

#include <cstdint>
#include <string_view>

#include "mw/win/desktop.hpp"
#include "mw/win/display.hpp"
#include "mw/win/gdi.hpp"

namespace mw::win {

#if MW_WIN_REAL_SDK
using ::ATOM;
using ::HCURSOR;
using ::HINSTANCE;
using ::HMENU;
using ::HMODULE;
using ::LANGID;
using ::LONG_PTR;
using ::LRESULT;
using ::MSG;
using ::UINT_PTR;
using ::WNDPROC;
#else
using ATOM = std::uint16_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LANGID = std::uint16_t;
using HINSTANCE = void*;
using HMODULE = void*;
using HCURSOR = void*;
struct MenuObject;
using HMENU = MenuObject*;
using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM w_param, LPARAM l_param);

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
#endif

// The layer's own on both sides, with UTF-16 names as everywhere in the layer; the Windows
// side hands the SDK's structure on.
struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const char16_t* lpszMenuName;
  const char16_t* lpszClassName;
  HICON hIconSm;
};

inline constexpr UINT wm_null = 0x0000;
inline constexpr UINT wm_create = 0x0001;
inline constexpr UINT wm_destroy = 0x0002;
inline constexpr UINT wm_quit = 0x0012;
inline constexpr UINT wm_powerbroadcast = 0x0218;
inline constexpr UINT wm_wtssession_change = 0x02B1;
inline constexpr UINT wm_mousemove = 0x0200;
inline constexpr UINT wm_lbuttondown = 0x0201;
inline constexpr UINT wm_lbuttonup = 0x0202;
inline constexpr UINT wm_lbuttondblclk = 0x0203;
inline constexpr UINT wm_rbuttondown = 0x0204;
inline constexpr UINT wm_rbuttonup = 0x0205;
inline constexpr UINT wm_rbuttondblclk = 0x0206;
inline constexpr UINT wm_app = 0x8000;

inline constexpr WPARAM pbt_apmsuspend = 4;
inline constexpr WPARAM pbt_apmresumesuspend = 7;
inline constexpr WPARAM pbt_apmresumeautomatic = 0x12;
inline constexpr WPARAM wts_session_lock = 7;
inline constexpr WPARAM wts_session_unlock = 8;
inline constexpr DWORD notify_for_this_session = 0;

inline constexpr int gwlp_userdata = -21;

inline constexpr DWORD error_class_already_exists = 1410;
inline constexpr DWORD error_cannot_find_wnd_class = 1407;
inline constexpr DWORD error_invalid_menu_handle = 1401;

// ---- classes, windows and queues ------------------------------------------------------------
HMODULE get_module_handle(const char16_t* name);
ATOM register_class_ex(const WNDCLASSEXW* window_class);
HWND create_window_ex(DWORD ex_style, const char16_t* class_name, const char16_t* title, DWORD style, int x, int y,
                      int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
// From the window's own thread: WM_DESTROY runs before the call returns.
bool destroy_window(HWND window);
LRESULT def_window_proc(HWND window, UINT message, WPARAM w_param, LPARAM l_param);
LONG_PTR set_window_long_ptr(HWND window, int index, LONG_PTR value);
LONG_PTR get_window_long_ptr(HWND window, int index);
// Waits for the calling thread's next posted message: 1, 0 for WM_QUIT, -1 on failure.
int get_message(MSG* message, HWND window, UINT filter_min, UINT filter_max);
bool translate_message(const MSG* message);
LRESULT dispatch_message(const MSG* message);
void post_quit_message(int exit_code);
UINT register_window_message(std::u16string_view name);
HWND find_window(const char16_t* class_name, const char16_t* title);

// ---- notification area ----------------------------------------------------------------------
inline constexpr DWORD nim_add = 0;
inline constexpr DWORD nim_modify = 1;
inline constexpr DWORD nim_delete = 2;
inline constexpr UINT nif_message = 0x01;
inline constexpr UINT nif_icon = 0x02;
inline constexpr UINT nif_tip = 0x04;
inline constexpr UINT nif_info = 0x10;
inline constexpr DWORD niif_info = 0x01;

// The layer's own on both sides, as WNDCLASSEXW (the Windows side copies it into the SDK's).
struct GUID_ITEM {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

struct NOTIFYICONDATAW {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  char16_t szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  char16_t szInfo[256];
  UINT uTimeout;
  char16_t szInfoTitle[64];
  DWORD dwInfoFlags;
  GUID_ITEM guidItem;
  HICON hBalloonIcon;
};

bool shell_notify_icon(DWORD message, const NOTIFYICONDATAW* data);

// ---- popup menus ----------------------------------------------------------------------------
inline constexpr UINT mf_string = 0x0000;
inline constexpr UINT mf_grayed = 0x0001;
inline constexpr UINT mf_checked = 0x0008;
inline constexpr UINT mf_popup = 0x0010;
inline constexpr UINT mf_separator = 0x0800;
inline constexpr UINT tpm_rightbutton = 0x0002;
inline constexpr UINT tpm_bottomalign = 0x0020;
inline constexpr UINT tpm_returncmd = 0x0100;

HMENU create_popup_menu();
bool append_menu(HMENU menu, UINT flags, UINT_PTR id_or_submenu, const char16_t* text);
// With tpm_returncmd: the chosen identifier, 0 when dismissed (or failed).
int track_popup_menu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);
// Destroys the menu and its submenus.
bool destroy_menu(HMENU menu);

// ---- icons and bitmaps beside GDI -----------------------------------------------------------
#if MW_WIN_REAL_SDK
using ::ICONINFO;
#else
struct ICONINFO {
  bool fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
};
#endif
inline constexpr std::uintptr_t idi_application = 32512;
// CreateBitmap for a monochrome mask (1 plane, 1 bit); `bits` null: all zero.
HBITMAP create_bitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits);
HICON create_icon_indirect(const ICONINFO* info);
// LoadIconW(NULL, IDI_*): a shared stock icon.
HICON load_icon(HINSTANCE instance, std::uintptr_t resource);

// ---- sessions and language ------------------------------------------------------------------
bool wts_register_session_notification(HWND window, DWORD flags);
bool wts_unregister_session_notification(HWND window);
LANGID get_user_default_ui_language();

}  // namespace mw::win
