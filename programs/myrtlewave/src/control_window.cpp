#include "control_window.hpp"

#include <cstdint>
#include <string>

#include "features/look.hpp"
#include "mw/base/text.hpp"
#include "mw/win/desktop.hpp"
#include "mw/win/gdi.hpp"

namespace mw::app {

namespace {

win::DWORD control_style(const ControlSpec& c) {
  using namespace win;
  DWORD style = ws_child | ws_visible | (c.enabled ? 0 : ws_disabled);
  switch (c.kind) {
    case ControlKind::Static: return style | ss_left;
    case ControlKind::CentredStatic: return style | ss_center;
    case ControlKind::Bitmap: return style | ss_bitmap;
    case ControlKind::Button: return style | bs_ownerdraw;
    case ControlKind::PushButton: return style | bs_pushbutton;
    case ControlKind::Edit: return style | ws_border | es_autohscroll;
    case ControlKind::ListBox: return style | ws_border | ws_vscroll | lbs_nointegralheight | lbs_notify;
  }
  return style;
}

}  // namespace

win::HWND create_control(win::HWND parent, const ControlSpec& c) {
  const std::u16string class_name = utf8_to_utf16_lossy(control_class_name(c.kind));
  const win::RECT rect{c.rect.left, c.rect.top, c.rect.right, c.rect.bottom};
  win::HWND child = create_child(parent, class_name.c_str(), c.id, c.text, rect, control_style(c));
  if (!child) return nullptr;
  if (c.font)
    (void)win::send_message(child, win::wm_setfont, reinterpret_cast<win::WPARAM>(ui_font(c.font->size, c.font->weight)),
                            1);
  for (const auto& item : c.items) {
    const std::u16string line = utf8_to_utf16_lossy(item);
    (void)win::send_message(child, win::lb_addstring, 0, reinterpret_cast<win::LPARAM>(line.c_str()));
  }
  return child;
}

bool create_controls(win::HWND parent, const std::vector<ControlSpec>& controls) {
  bool all = true;
  for (const auto& c : controls) all = create_control(parent, c) != nullptr && all;
  return all;
}

void destroy_children(win::HWND parent, int first, int last) {
  for (int id = first; id <= last; ++id)
    if (win::HWND child = win::get_dlg_item(parent, id)) (void)win::destroy_window(child);
}

void delete_static_bitmap(win::HWND parent, int id) {
  win::HWND control = win::get_dlg_item(parent, id);
  if (!control) return;
  auto* bitmap = reinterpret_cast<win::HBITMAP>(win::send_message(control, win::stm_setimage, win::image_bitmap, 0));
  if (bitmap) (void)win::delete_object(bitmap);
}

win::COLORREF tone_colour(Tone tone) {
  const Palette& p = theme_palette();
  switch (tone) {
    case Tone::background: return p.background;
    case Tone::text: return p.text;
    case Tone::text_secondary: return p.text_secondary;
    case Tone::text_faint: return p.text_faint;
    case Tone::accent: return p.accent;
    case Tone::on_accent: return p.on_accent;
    case Tone::border: return p.border;
    case Tone::good: return p.good;
    case Tone::attention: return p.attention;
  }
  return p.text;
}

std::pair<int, int> client_size(win::HWND window) {
  win::RECT rc{};
  (void)win::get_client_rect(window, &rc);
  return {rc.right - rc.left, rc.bottom - rc.top};
}

win::LRESULT answer_static_colour(win::WPARAM dc, Tone tone) {
  auto* hdc = reinterpret_cast<win::HDC>(dc);
  (void)win::set_text_color(hdc, tone_colour(tone));
  (void)win::set_bk_mode(hdc, win::transparent);
  return reinterpret_cast<win::LRESULT>(win::get_stock_object(win::null_brush));
}

bool raise_existing(const char16_t* class_name) {
  win::HWND existing = win::find_window(class_name, nullptr);
  if (!existing) return false;
  (void)win::show_window(existing, win::sw_restore);
  (void)win::set_foreground_window(existing);
  return true;
}

win::HWND open_program_window(const char16_t* class_name, win::WNDPROC procedure, win::HBRUSH background,
                              std::string_view title, int width, int height) {
  win::WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = procedure;
  wc.hInstance = win::get_module_handle(nullptr);
  wc.hCursor = win::load_cursor(nullptr, win::idc_arrow);
  wc.hbrBackground = background;
  wc.lpszClassName = class_name;
  (void)win::register_class_ex(&wc);
  const std::u16string text = utf8_to_utf16_lossy(title);
  win::HWND window = win::create_window_ex(0, class_name, text.c_str(), win::ws_caption | win::ws_sysmenu,
                                           win::cw_usedefault, win::cw_usedefault, width, height, nullptr, nullptr,
                                           wc.hInstance, nullptr);
  if (!window) return nullptr;
  (void)win::show_window(window, win::sw_show);
  (void)win::set_foreground_window(window);
  return window;
}

}  // namespace mw::app
