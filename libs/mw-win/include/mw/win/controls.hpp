// Child controls and what the program's own windows do beyond creating and destroying them
// (SendMessageW, GetDlgItem, GetDlgCtrlID, GetParent, SetWindowTextW, GetClientRect,
// EnableWindow, IsWindowEnabled, SetFocus, GetFocus, InvalidateRect, RedrawWindow, UpdateWindow,
// SetTimer, KillTimer, IsDialogMessageW), with the system classes the program uses.
//
// What the simulated desktop does:
// - Window geometry: a top-level window with WS_CAPTION has a frame of 8 pixels at the sides
//   and bottom and 31 on top (so 420 wide gives a 404-pixel client); one without a caption has
//   none. CW_USEDEFAULT places it at 100, 100. A child sits in its parent's client pixels.
// - System classes "STATIC", "BUTTON", "EDIT" and "LISTBOX" (any letter case) keep their own
//   state: text, font, image (STM_SETIMAGE), list items and selection, the pressed state the
//   script sets. Clicking a button (the script) sends WM_COMMAND with BN_CLICKED to its parent;
//   a disabled one cannot be clicked. Typing into an edit replaces its text and sends
//   EN_CHANGE; selecting a list line sends LBN_SELCHANGE when the list has LBS_NOTIFY.
// - Nothing paints until a test or the script asks for a picture: then the window is painted
//   as Windows would (class brush, WM_CTLCOLOR* for each control, WM_DRAWITEM for owner-drawn
//   buttons) into contexts that keep a paint log (mw/win/paint.hpp).
// - Timers fire from the thread's message retrieval (GetMessageW and every modal loop) when the
//   stand-in's monotonic clock (mw/win/clock.hpp) passes their due time: on a virtual clock a
//   test steps them.
// - IsDialogMessageW takes the keys of dialog navigation for the dialog and its children: Tab
//   moves the focus among enabled visible controls, Enter sends IDOK and Escape IDCANCEL as
//   WM_COMMAND to the dialog. It takes nothing else.
// Every call is fault-injectable by its snake_case name.
#pragma once

#include <cstdint>

#include "mw/win/windowing.hpp"

namespace mw::win {

#if MW_WIN_REAL_SDK
using ::DRAWITEMSTRUCT;
using ::TIMERPROC;
using ::WORD;
#else
using WORD = std::uint16_t;
#endif

// ---- window styles ---------------------------------------------------------------------------
inline constexpr DWORD ws_overlapped = 0x00000000;
inline constexpr DWORD ws_popup = 0x80000000;
inline constexpr DWORD ws_child = 0x40000000;
inline constexpr DWORD ws_visible = 0x10000000;
inline constexpr DWORD ws_disabled = 0x08000000;
inline constexpr DWORD ws_caption = 0x00C00000;
inline constexpr DWORD ws_border = 0x00800000;
inline constexpr DWORD ws_vscroll = 0x00200000;
inline constexpr DWORD ws_sysmenu = 0x00080000;
inline constexpr DWORD ws_thickframe = 0x00040000;
inline constexpr DWORD ws_minimizebox = 0x00020000;
inline constexpr DWORD ws_maximizebox = 0x00010000;
inline constexpr DWORD ws_tabstop = 0x00010000;
inline constexpr DWORD ws_overlappedwindow = 0x00CF0000;
inline constexpr int cw_usedefault = static_cast<int>(0x80000000);

inline constexpr DWORD ss_left = 0x0000;
inline constexpr DWORD ss_center = 0x0001;
inline constexpr DWORD ss_bitmap = 0x000E;
inline constexpr DWORD bs_pushbutton = 0x0000;
inline constexpr DWORD bs_defpushbutton = 0x0001;
inline constexpr DWORD bs_ownerdraw = 0x000B;
inline constexpr DWORD es_autohscroll = 0x0080;
inline constexpr DWORD lbs_notify = 0x0001;
inline constexpr DWORD lbs_nointegralheight = 0x0100;

// ---- messages --------------------------------------------------------------------------------
inline constexpr UINT wm_setfocus = 0x0007;
inline constexpr UINT wm_setredraw = 0x000B;
inline constexpr UINT wm_settext = 0x000C;
inline constexpr UINT wm_gettext = 0x000D;
inline constexpr UINT wm_gettextlength = 0x000E;
inline constexpr UINT wm_paint = 0x000F;
inline constexpr UINT wm_erasebkgnd = 0x0014;
inline constexpr UINT wm_drawitem = 0x002B;
inline constexpr UINT wm_setfont = 0x0030;
inline constexpr UINT wm_getfont = 0x0031;
inline constexpr UINT wm_keydown = 0x0100;
inline constexpr UINT wm_keyup = 0x0101;
inline constexpr UINT wm_char = 0x0102;
inline constexpr UINT wm_command = 0x0111;
inline constexpr UINT wm_timer = 0x0113;
inline constexpr UINT wm_ctlcoloredit = 0x0133;
inline constexpr UINT wm_ctlcolorlistbox = 0x0134;
inline constexpr UINT wm_ctlcolorbtn = 0x0135;
inline constexpr UINT wm_ctlcolorstatic = 0x0138;

inline constexpr UINT stm_setimage = 0x0172;
inline constexpr UINT stm_getimage = 0x0173;
inline constexpr WPARAM image_bitmap = 0;
inline constexpr UINT bm_getstate = 0x00F2;
inline constexpr UINT lb_addstring = 0x0180;
inline constexpr UINT lb_deletestring = 0x0182;
inline constexpr UINT lb_resetcontent = 0x0184;
inline constexpr UINT lb_setcursel = 0x0186;
inline constexpr UINT lb_getcursel = 0x0188;
inline constexpr UINT lb_gettext = 0x0189;
inline constexpr UINT lb_gettextlen = 0x018A;
inline constexpr UINT lb_getcount = 0x018B;
inline constexpr LRESULT lb_err = -1;

// Notification codes in the high word of WM_COMMAND's wParam.
inline constexpr WORD bn_clicked = 0;
inline constexpr WORD en_change = 0x0300;
inline constexpr WORD lbn_selchange = 1;

inline constexpr WPARAM vk_tab = 0x09;
inline constexpr WPARAM vk_return = 0x0D;
inline constexpr WPARAM vk_escape = 0x1B;

// Owner-drawn items.
inline constexpr UINT odt_button = 4;
inline constexpr UINT oda_drawentire = 0x0001;
inline constexpr UINT ods_selected = 0x0001;
inline constexpr UINT ods_disabled = 0x0004;
inline constexpr UINT ods_focus = 0x0010;

inline constexpr UINT rdw_invalidate = 0x0001;
inline constexpr UINT rdw_erase = 0x0004;
inline constexpr UINT rdw_allchildren = 0x0080;
inline constexpr UINT rdw_updatenow = 0x0100;

#if !MW_WIN_REAL_SDK
struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  std::uintptr_t itemData;
};
#endif

constexpr WORD loword(std::uintptr_t value) { return static_cast<WORD>(value & 0xFFFF); }
constexpr WORD hiword(std::uintptr_t value) { return static_cast<WORD>((value >> 16) & 0xFFFF); }
constexpr WPARAM makewparam(WORD low, WORD high) { return static_cast<WPARAM>(low) | (static_cast<WPARAM>(high) << 16); }

#if !MW_WIN_REAL_SDK
using TIMERPROC = void (*)(HWND window, UINT message, UINT_PTR id, DWORD time);
#endif

// ---- calls -----------------------------------------------------------------------------------
// SendMessageW: the window procedure runs on the calling thread and its answer comes back; a
// system class answers its own messages. 0 for a window that does not exist.
LRESULT send_message(HWND window, UINT message, WPARAM w_param, LPARAM l_param);
HWND get_dlg_item(HWND parent, int id);
int get_dlg_ctrl_id(HWND window);
HWND get_parent(HWND window);
// SetWindowTextW: a top-level window's title or a control's text.
bool set_window_text(HWND window, const char16_t* text);
bool get_client_rect(HWND window, RECT* rect);
// EnableWindow: whether the window was disabled before.
bool enable_window(HWND window, bool enable);
bool is_window_enabled(HWND window);
HWND set_focus(HWND window);
HWND get_focus();
bool invalidate_rect(HWND window, const RECT* rect, bool erase);
bool redraw_window(HWND window, const RECT* rect, void* region, UINT flags);
bool update_window(HWND window);
// SetTimer on a window (no callback is modelled): the id, 0 on failure. A second SetTimer with
// the same window and id replaces the first.
UINT_PTR set_timer(HWND window, UINT_PTR id, UINT elapse_ms, TIMERPROC callback);
bool kill_timer(HWND window, UINT_PTR id);
bool is_dialog_message(HWND dialog, MSG* message);
// LoadCursorW(NULL, IDC_*): a shared system cursor (only the arrow is modelled).
inline constexpr std::uintptr_t idc_arrow = 32512;
HCURSOR load_cursor(HINSTANCE instance, std::uintptr_t resource);

}  // namespace mw::win
