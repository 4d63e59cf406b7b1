#include "features/look.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "mw/base/text.hpp"
#include "mw/win/registry.hpp"

namespace mw::app {
namespace {

// Entries are only ever added: a handle handed out stays valid for the life of the process.
template <class Key, class Handle>
class HandleCache {
 public:
  template <class Make>
  Handle get(const Key& key, Make&& make) {
    std::lock_guard lock(mutex_);
    for (const auto& [k, h] : entries_)
      if (k == key) return h;
    Handle made = make();
    // A failed creation is not remembered, so the next paint tries again.
    if (made != nullptr) entries_.emplace_back(key, made);
    return made;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<Key, Handle>> entries_;
};

HandleCache<std::pair<int, int>, win::HFONT>& font_cache() {
  static HandleCache<std::pair<int, int>, win::HFONT> cache;
  return cache;
}

HandleCache<win::COLORREF, win::HBRUSH>& brush_cache() {
  static HandleCache<win::COLORREF, win::HBRUSH> cache;
  return cache;
}

void set_dword_attribute(win::HWND window, win::DWORD attribute, win::DWORD value) {
  (void)win::dwm_set_window_attribute(window, attribute, &value, sizeof value);
}

struct ButtonColours {
  win::COLORREF fill, outline, text;
};

ButtonColours button_colours(const Palette& p, bool plain, unsigned state) {
  const bool disabled = (state & win::ods_disabled) != 0;
  const bool pressed = !disabled && (state & win::ods_selected) != 0;
  if (!plain) {
    if (disabled) return {p.border, p.border, p.text_faint};
    if (pressed) return {p.border, p.border, p.text_secondary};
    return {p.accent, p.accent, p.on_accent};
  }
  if (disabled) return {p.background, p.border, p.text_faint};
  if (pressed) return {p.border, p.accent, p.text};
  return {p.background, p.border, p.text};
}

}  // namespace

bool apps_use_light_theme() {
  win::DWORD value = 1;
  win::DWORD size = sizeof value;
  const auto status =
      win::reg_get_value(win::hkey_current_user, u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                         u"AppsUseLightTheme", win::rrf_rt_reg_dword, nullptr, &value, &size);
  return (status | value) != 0;
}

Palette read_theme_palette() { return apps_use_light_theme() ? kLightPalette : kDarkPalette; }

const Palette& theme_palette() {
  static const Palette palette = read_theme_palette();
  return palette;
}

void apply_window_theme(win::HWND window) {
  set_dword_attribute(window, win::dwmwa_use_immersive_dark_mode, apps_use_light_theme() ? 0 : 1);
  set_dword_attribute(window, win::dwmwa_window_corner_preference, 2);
  set_dword_attribute(window, win::dwmwa_systembackdrop_type, 2);
}

win::HFONT ui_font(int size, int weight) {
  return font_cache().get({size, weight}, [&] {
    const std::u16string face(kUiFace);
    return win::create_font(-size, 0, 0, 0, weight, 0, 0, 0, win::default_charset, win::out_default_precis,
                            win::clip_default_precis, win::cleartype_quality, win::default_pitch, face.c_str());
  });
}

win::HBRUSH solid_brush(win::COLORREF colour) {
  return brush_cache().get(colour, [&] { return win::create_solid_brush(colour); });
}

void paint_rounded_button(const win::DRAWITEMSTRUCT& item, bool plain) {
  const auto colours = button_colours(theme_palette(), plain, item.itemState);
  const win::HDC dc = item.hDC;
  win::HPEN pen = win::create_pen(win::ps_solid, 1, colours.outline);
  const win::HGDIOBJ old_pen = win::select_object(dc, pen);
  const win::HGDIOBJ old_brush = win::select_object(dc, solid_brush(colours.fill));
  (void)win::round_rect(dc, item.rcItem.left, item.rcItem.top, item.rcItem.right, item.rcItem.bottom, 8, 8);
  (void)win::select_object(dc, old_pen);
  (void)win::select_object(dc, old_brush);
  (void)win::delete_object(pen);

  char16_t buffer[kButtonTextUnits + 1]{};
  const int length = std::max(0, win::get_window_text(item.hwndItem, buffer, kButtonTextUnits + 1));
  // A lone surrogate would draw as nothing useful: it shows as U+FFFD.
  const std::u16string text =
      utf8_to_utf16_lossy(utf16_to_utf8_lossy(std::u16string_view(buffer, static_cast<std::size_t>(length))));
  (void)win::set_bk_mode(dc, win::transparent);
  (void)win::set_text_color(dc, colours.text);
  win::RECT rect = item.rcItem;
  const bool pressed = (item.itemState & win::ods_disabled) == 0 && (item.itemState & win::ods_selected) != 0;
  if (pressed) rect.top += 1;
  (void)win::draw_text(dc, text.c_str(), static_cast<int>(text.size()), &rect,
                       win::dt_center | win::dt_vcenter | win::dt_singleline);
}

win::HWND create_child(win::HWND parent, const char16_t* class_name, int id, std::string_view text,
                       const win::RECT& rect, win::DWORD style) {
  const std::u16string wide = utf8_to_utf16_lossy(text);
  return win::create_window_ex(0, class_name, wide.c_str(), style, rect.left, rect.top, rect.right - rect.left,
                               rect.bottom - rect.top, parent,
                               reinterpret_cast<win::HMENU>(static_cast<std::intptr_t>(id)), nullptr, nullptr);
}

win::HWND create_static(win::HWND parent, int id, std::string_view text, const win::RECT& rect) {
  return create_child(parent, u"STATIC", id, text, rect, win::ws_child | win::ws_visible);
}

win::HWND create_button(win::HWND parent, int id, std::string_view text, const win::RECT& rect, bool enabled) {
  return create_child(parent, u"BUTTON", id, text, rect,
                      win::ws_child | win::ws_visible | win::bs_ownerdraw | (enabled ? 0 : win::ws_disabled));
}

}  // namespace mw::app
