// The program's own windows and their controls as a test reads and drives them: every control
// with its geometry, style, text and font, a paint pass with each control's paint log, PNG
// renders with the caption, DWM attributes, timers, and the user on buttons, edits and lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mw/win/controls.hpp"
#include "mw/win/paint.hpp"

namespace mw::win::testing {

struct FontView {
  std::u16string face;
  int height = 0;  // as CreateFontW got it: negative for a character height
  int weight = 0;
  bool operator==(const FontView&) const = default;
};
FontView font_view(HFONT font);
// The font a control draws in when its window set none.
FontView default_control_font();

struct ControlView {
  HWND handle = nullptr;
  int id = 0;
  std::u16string class_name;
  DWORD style = 0;
  RECT rect{};  // in the parent's client pixels
  std::u16string text;
  bool enabled = true;
  bool visible = true;
  std::optional<FontView> font;  // WM_SETFONT's, none when the window set no font
  std::vector<std::u16string> items;
  int selection = -1;
  HBITMAP image = nullptr;
};
// The direct children of `parent`, in creation order.
std::vector<ControlView> controls_of(HWND parent);

struct PaintOpView {
  std::string op;  // fill_rect, round_rect, line (from left, top to right, bottom), draw_text, bitmap
  RECT rect{};
  COLORREF fill = 0;
  bool fill_null = false;
  COLORREF outline = 0;  // the pen's colour (round_rect)
  COLORREF text_colour = 0;
  COLORREF bk_colour = 0;
  int bk_mode = 0;
  std::u16string text;
  UINT format = 0;
  FontView font;
  int ellipse_w = 0, ellipse_h = 0;
  int pen_width = 1;
};
struct PaintedView {
  std::vector<PaintOpView> background;          // the window's own paint (WM_ERASEBKGND)
  std::map<int, std::vector<PaintOpView>> controls;  // by control id
};
// Paints `window` and its visible controls now, on the calling thread, as Windows would
// (WM_ERASEBKGND, WM_CTLCOLOR*, WM_DRAWITEM), and returns what each paint drew.
std::optional<PaintedView> paint_window(HWND window);
// The same paint drawn to a PNG with the window's frame and caption.
bool render_window_png(HWND window, const std::string& path);

std::map<DWORD, std::vector<std::uint8_t>> dwm_attributes(HWND window);
std::size_t invalidations(HWND window);
bool redraw_enabled(HWND window);
// The last of this process's windows brought to the foreground, null when none lives.
HWND own_foreground_window();

struct TimerView {
  HWND window = nullptr;
  UINT_PTR id = 0;
  UINT period_ms = 0;
  bool operator==(const TimerView&) const = default;
};
std::vector<TimerView> timers();

// Dispatches the calling thread's posted messages and due timers without waiting; how many.
std::size_t dispatch_pending();

// The user: false (with nothing sent) when the control is missing, disabled or of another kind.
bool click(HWND control);
bool type_text(HWND edit, const std::u16string& text);
bool select_line(HWND list, int line);
// Holds a button down (painted with ods_selected) or lets it go.
bool set_pressed(HWND button, bool pressed);

}  // namespace mw::win::testing
