// Drawing into the program's own windows (CreateFontW, CreateSolidBrush, CreatePen,
// GetStockObject, SelectObject and DeleteObject of those, SetTextColor, SetBkMode, SetBkColor,
// RoundRect, FillRect, MoveToEx, LineTo, DrawTextW, BeginPaint, EndPaint) and the window theme
// (DwmSetWindowAttribute).
//
// Simulated: a context of one of this process's windows (GetDC, BeginPaint, or the one the
// layer hands to WM_DRAWITEM and WM_CTLCOLOR*) keeps a paint log: every drawing call with its
// rectangle, the colours and font then selected, and its text. Tests read the log
// (mw/win/testing/controls.hpp); the renders of the windows are drawn from it with Cairo and
// Pango (fonts by face, character height and weight, through the layer's font rule).
// Every call is fault-injectable by its snake_case name.
#pragma once

#include <cstdint>

#include "mw/win/gdi.hpp"
#include "mw/win/windowing.hpp"

namespace mw::win {

#if MW_WIN_REAL_SDK
using ::COLORREF;
using ::HFONT;
using ::HPEN;
using ::HRESULT;
using ::PAINTSTRUCT;
#else
struct FontObject;
struct PenObject;
using HFONT = FontObject*;
using HPEN = PenObject*;
using COLORREF = DWORD;  // 0x00BBGGRR
using HRESULT = std::int32_t;
#endif

constexpr COLORREF rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}

inline constexpr int fw_normal = 400;
inline constexpr int fw_bold = 700;
inline constexpr DWORD default_charset = 1;
inline constexpr DWORD out_default_precis = 0;
inline constexpr DWORD clip_default_precis = 0;
inline constexpr DWORD cleartype_quality = 5;
inline constexpr DWORD default_pitch = 0;

inline constexpr int ps_solid = 0;
inline constexpr int transparent = 1;
inline constexpr int opaque = 2;

inline constexpr int white_brush = 0;
inline constexpr int null_brush = 5;
inline constexpr int default_gui_font = 17;

inline constexpr UINT dt_left = 0x0000;
inline constexpr UINT dt_center = 0x0001;
inline constexpr UINT dt_right = 0x0002;
inline constexpr UINT dt_vcenter = 0x0004;
inline constexpr UINT dt_wordbreak = 0x0010;
inline constexpr UINT dt_singleline = 0x0020;
inline constexpr UINT dt_noprefix = 0x0800;

inline constexpr COLORREF clr_invalid = 0xFFFFFFFF;

#if !MW_WIN_REAL_SDK
struct PAINTSTRUCT {
  HDC hdc;
  bool fErase;
  RECT rcPaint;
  bool fRestore;
  bool fIncUpdate;
  std::uint8_t rgbReserved[32];
};
#endif

HFONT create_font(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strike_out, DWORD charset, DWORD out_precision,
                  DWORD clip_precision, DWORD quality, DWORD pitch_and_family, const char16_t* face);
HBRUSH create_solid_brush(COLORREF colour);
HPEN create_pen(int style, int width, COLORREF colour);
// GetStockObject: white_brush and null_brush as HBRUSH, default_gui_font as HFONT (cast the
// answer as the Windows code does).
HGDIOBJ get_stock_object(int object);

// SelectObject of a font, brush or pen into a context: the one it replaces.
HGDIOBJ select_object(HDC dc, HFONT font);
HGDIOBJ select_object(HDC dc, HBRUSH brush);
HGDIOBJ select_object(HDC dc, HPEN pen);
bool delete_object(HFONT font);
bool delete_object(HBRUSH brush);
bool delete_object(HPEN pen);

COLORREF set_text_color(HDC dc, COLORREF colour);
COLORREF set_bk_color(HDC dc, COLORREF colour);
int set_bk_mode(HDC dc, int mode);
bool round_rect(HDC dc, int left, int top, int right, int bottom, int ellipse_width, int ellipse_height);
int fill_rect(HDC dc, const RECT* rect, HBRUSH brush);
// MoveToEx sets the context's current position (the old one into `previous` when given);
// LineTo draws from it to (x, y) in the selected pen and moves it there. A line is logged as
// "line" with its start as the rectangle's left and top and its end as right and bottom.
bool move_to_ex(HDC dc, int x, int y, POINT* previous);
bool line_to(HDC dc, int x, int y);
// DrawTextW: `count` -1 for a NUL-terminated text; the text's height, 0 on failure.
int draw_text(HDC dc, const char16_t* text, int count, RECT* rect, UINT format);
HDC begin_paint(HWND window, PAINTSTRUCT* paint);
bool end_paint(HWND window, const PAINTSTRUCT* paint);

// ---- DWM -------------------------------------------------------------------------------------
inline constexpr DWORD dwmwa_use_immersive_dark_mode = 20;
inline constexpr DWORD dwmwa_window_corner_preference = 33;
inline constexpr DWORD dwmwa_systembackdrop_type = 38;
// DwmSetWindowAttribute: recorded per window (renders draw a dark caption when the immersive
// dark mode attribute is a non-zero 4-byte value). 0 (S_OK) or a failure HRESULT.
HRESULT dwm_set_window_attribute(HWND window, DWORD attribute, const void* value, DWORD size);

}  // namespace mw::win
