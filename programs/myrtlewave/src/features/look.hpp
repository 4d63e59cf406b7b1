// The kit every window of the program shares: the colour palette (dark or light, chosen once
// from the Windows setting), the window theme, process-wide caches of fonts and solid brushes,
// the painter of the owner-drawn rounded buttons and the two control constructors. The
// user-interface language flag is `chinese_ui()` (mw/app/language.hpp).
//
// Everything here may be called from any thread; the windows themselves live on the tray thread.
#pragma once

#include <string_view>

#include "mw/win/controls.hpp"
#include "mw/win/paint.hpp"

namespace mw::app {

// Nine COLORREF values (0x00BBGGRR).
struct Palette {
  win::COLORREF background;
  win::COLORREF text;
  win::COLORREF text_secondary;
  win::COLORREF text_faint;
  win::COLORREF accent;
  win::COLORREF on_accent;
  win::COLORREF border;
  win::COLORREF good;
  win::COLORREF attention;
  bool operator==(const Palette&) const = default;
};

inline constexpr Palette kDarkPalette{win::rgb(0x15, 0x15, 0x1b), win::rgb(0xff, 0xff, 0xff), win::rgb(0xb0, 0xb0, 0xb8),
                                      win::rgb(0x6e, 0x6e, 0x78), win::rgb(0x40, 0xa8, 0xff), win::rgb(0x08, 0x08, 0x0c),
                                      win::rgb(0x2a, 0x2a, 0x32), win::rgb(0x33, 0xcc, 0x80), win::rgb(0xff, 0x45, 0x45)};
inline constexpr Palette kLightPalette{win::rgb(0xff, 0xff, 0xff), win::rgb(0x1a, 0x1a, 0x1f), win::rgb(0x55, 0x55, 0x5e),
                                       win::rgb(0x9a, 0x9a, 0xa2), win::rgb(0x0a, 0x85, 0xff), win::rgb(0xff, 0xff, 0xff),
                                       win::rgb(0xde, 0xde, 0xe6), win::rgb(0x00, 0x87, 0x59), win::rgb(0xdb, 0x26, 0x26)};

// The face of every window font.
inline constexpr std::u16string_view kUiFace = u"Segoe UI Variable Text";
// How much of a button's text the painter shows, in UTF-16 units.
inline constexpr int kButtonTextUnits = 128;

// Whether applications use the light theme: false only when AppsUseLightTheme is a DWORD 0.
bool apps_use_light_theme();
// The palette, read once on first use (other threads wait for it) and fixed afterwards.
const Palette& theme_palette();
// The reading behind theme_palette.
Palette read_theme_palette();
// Dark or light title bar (read afresh), round corners and the main-window backdrop; each
// attribute on its own, failures ignored.
void apply_window_theme(win::HWND window);

// A font of kUiFace with a character height of `size` pixels at `weight`, and a solid brush:
// the same key always gives the same handle, which callers never delete.
win::HFONT ui_font(int size, int weight);
win::HBRUSH solid_brush(win::COLORREF colour);

// Paints one owner-drawn button from its WM_DRAWITEM record: the accent form (the window's
// main action) or the plain one. The caller answers TRUE.
void paint_rounded_button(const win::DRAWITEMSTRUCT& item, bool plain);

// A child window of `class_name` with `style`, `id` and the UTF-8 text at `rect` in the parent's
// client pixels; no font is set. Null on failure.
win::HWND create_child(win::HWND parent, const char16_t* class_name, int id, std::string_view text,
                       const win::RECT& rect, win::DWORD style);
// A visible child STATIC, or an owner-drawn BUTTON (disabled unless `enabled`), at `rect` in
// the parent's client pixels with `id` and the UTF-8 text. No font is set. Null on failure.
win::HWND create_static(win::HWND parent, int id, std::string_view text, const win::RECT& rect);
win::HWND create_button(win::HWND parent, int id, std::string_view text, const win::RECT& rect, bool enabled);

}  // namespace mw::app
