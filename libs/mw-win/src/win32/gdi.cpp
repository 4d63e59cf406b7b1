// Drawing, capture and the window theme with the GDI, user32 and DWM calls; all of them pass
// straight through (UTF-16 texts as char16_t are the SDK's wchar_t units).
#include "mw/win/gdi.hpp"
#include "mw/win/paint.hpp"

#include <dwmapi.h>

#include "wide.hpp"

namespace mw::win {

using detail::w;

// ---- contexts, bitmaps and capture ----------------------------------------------------------
HDC get_dc(HWND window) { return ::GetDC(window); }
HDC create_compatible_dc(HDC dc) { return ::CreateCompatibleDC(dc); }
HBITMAP create_compatible_bitmap(HDC dc, int width, int height) { return ::CreateCompatibleBitmap(dc, width, height); }

HBITMAP create_dib_section(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset) {
  return ::CreateDIBSection(dc, info, usage, bits, section, offset);
}

HGDIOBJ select_object(HDC dc, HGDIOBJ object) { return ::SelectObject(dc, object); }
bool print_window(HWND window, HDC dc, UINT flags) { return ::PrintWindow(window, dc, flags) != FALSE; }

bool bit_blt(HDC destination, int x, int y, int width, int height, HDC source, int source_x, int source_y,
             DWORD rop) {
  return ::BitBlt(destination, x, y, width, height, source, source_x, source_y, rop) != FALSE;
}

bool gdi_flush() { return ::GdiFlush() != FALSE; }

int get_di_bits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
  return ::GetDIBits(dc, bitmap, start, lines, bits, info, usage);
}

bool delete_object(HGDIOBJ object) { return ::DeleteObject(object) != FALSE; }
bool delete_dc(HDC dc) { return ::DeleteDC(dc) != FALSE; }
int release_dc(HWND window, HDC dc) { return ::ReleaseDC(window, dc); }

bool draw_icon_ex(HDC dc, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH flicker_free_brush,
                  UINT flags) {
  return ::DrawIconEx(dc, x, y, icon, width, height, step, flicker_free_brush, flags) != FALSE;
}

bool destroy_icon(HICON icon) { return ::DestroyIcon(icon) != FALSE; }

// ---- fonts, brushes, pens and drawing -------------------------------------------------------
HFONT create_font(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strike_out, DWORD charset, DWORD out_precision, DWORD clip_precision, DWORD quality,
                  DWORD pitch_and_family, const char16_t* face) {
  return ::CreateFontW(height, width, escapement, orientation, weight, italic, underline, strike_out, charset,
                       out_precision, clip_precision, quality, pitch_and_family, w(face));
}

HBRUSH create_solid_brush(COLORREF colour) { return ::CreateSolidBrush(colour); }
HPEN create_pen(int style, int width, COLORREF colour) { return ::CreatePen(style, width, colour); }
HGDIOBJ get_stock_object(int object) { return ::GetStockObject(object); }

HGDIOBJ select_object(HDC dc, HFONT font) { return ::SelectObject(dc, font); }
HGDIOBJ select_object(HDC dc, HBRUSH brush) { return ::SelectObject(dc, brush); }
HGDIOBJ select_object(HDC dc, HPEN pen) { return ::SelectObject(dc, pen); }
bool delete_object(HFONT font) { return ::DeleteObject(font) != FALSE; }
bool delete_object(HBRUSH brush) { return ::DeleteObject(brush) != FALSE; }
bool delete_object(HPEN pen) { return ::DeleteObject(pen) != FALSE; }

COLORREF set_text_color(HDC dc, COLORREF colour) { return ::SetTextColor(dc, colour); }
COLORREF set_bk_color(HDC dc, COLORREF colour) { return ::SetBkColor(dc, colour); }
int set_bk_mode(HDC dc, int mode) { return ::SetBkMode(dc, mode); }

bool round_rect(HDC dc, int left, int top, int right, int bottom, int ellipse_width, int ellipse_height) {
  return ::RoundRect(dc, left, top, right, bottom, ellipse_width, ellipse_height) != FALSE;
}

int fill_rect(HDC dc, const RECT* rect, HBRUSH brush) { return ::FillRect(dc, rect, brush); }
bool move_to_ex(HDC dc, int x, int y, POINT* previous) { return ::MoveToEx(dc, x, y, previous) != FALSE; }
bool line_to(HDC dc, int x, int y) { return ::LineTo(dc, x, y) != FALSE; }

int draw_text(HDC dc, const char16_t* text, int count, RECT* rect, UINT format) {
  return ::DrawTextW(dc, w(text), count, rect, format);
}

HDC begin_paint(HWND window, PAINTSTRUCT* paint) { return ::BeginPaint(window, paint); }
bool end_paint(HWND window, const PAINTSTRUCT* paint) { return ::EndPaint(window, paint) != FALSE; }

// ---- DWM ------------------------------------------------------------------------------------
HRESULT dwm_set_window_attribute(HWND window, DWORD attribute, const void* value, DWORD size) {
  return ::DwmSetWindowAttribute(window, attribute, value, size);
}

}  // namespace mw::win
