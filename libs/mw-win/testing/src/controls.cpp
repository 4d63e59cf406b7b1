#include "mw/win/testing/controls.hpp"

#include "controls_internal.hpp"
#include "machine.hpp"
#include "windowing_internal.hpp"

namespace mw::win::testing {
namespace {

std::uintptr_t value_of(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

FontView font_by_handle(const PaintState& p, std::uintptr_t handle) {
  auto it = p.fonts.find(handle);
  if (it == p.fonts.end()) return {};
  return {it->second.face, it->second.height, it->second.weight};
}

std::vector<PaintOpView> view_of(const PaintState& p, const std::vector<PaintState::Op>& log) {
  std::vector<PaintOpView> out;
  for (const auto& op : log)
    out.push_back({op.op, op.rect, op.fill, op.fill_null, op.outline, op.text_colour, op.bk_colour, op.bk_mode, op.text,
                   op.format, font_by_handle(p, op.font), op.ellipse_w, op.ellipse_h, op.pen_width});
  return out;
}

}  // namespace

FontView font_view(HFONT font) {
  return detail::current_machine()->paint.with([&](PaintState& p) { return font_by_handle(p, value_of(font)); });
}

FontView default_control_font() {
  return detail::current_machine()->paint.with([](PaintState& p) { return font_by_handle(p, PaintState::kDefaultFont); });
}

std::vector<ControlView> controls_of(HWND parent) {
  auto m = detail::current_machine();
  auto views = m->windowing.with([&](WindowingState& w) {
    std::vector<std::pair<ControlView, std::uintptr_t>> out;
    for (const auto& [h, x] : w.windows)
      if (x.parent == value_of(parent) && x.parent != 0)
        out.push_back({ControlView{reinterpret_cast<HWND>(h), x.id, x.class_name, x.style, x.rect, x.title, x.enabled,
                                   x.visible, std::nullopt, x.items, x.selection, reinterpret_cast<HBITMAP>(x.image)},
                       x.font});
    return out;
  });
  std::vector<ControlView> result;
  m->paint.with([&](PaintState& p) {
    for (auto& [view, font] : views) {
      if (font != 0) view.font = font_by_handle(p, font);
      result.push_back(std::move(view));
    }
  });
  return result;
}

std::optional<PaintedView> paint_window(HWND window) {
  const auto painted = detail::paint_own_window(value_of(window));
  if (!painted) return std::nullopt;
  return detail::current_machine()->paint.with([&](PaintState& p) {
    PaintedView view{view_of(p, painted->log), {}};
    for (const auto& c : painted->controls) view.controls[c.id] = view_of(p, c.log);
    return view;
  });
}

bool render_window_png(HWND window, const std::string& path) {
  const auto painted = detail::paint_own_window(value_of(window));
  return painted && detail::render_painted_window_png(*painted, path);
}

std::map<DWORD, std::vector<std::uint8_t>> dwm_attributes(HWND window) {
  return detail::current_machine()->windowing.with([&](WindowingState& w) {
    auto it = w.windows.find(value_of(window));
    return it == w.windows.end() ? std::map<DWORD, std::vector<std::uint8_t>>{} : it->second.dwm_attributes;
  });
}

std::size_t invalidations(HWND window) {
  return detail::current_machine()->windowing.with([&](WindowingState& w) -> std::size_t {
    auto it = w.windows.find(value_of(window));
    return it == w.windows.end() ? 0 : it->second.invalidations;
  });
}

bool redraw_enabled(HWND window) {
  return detail::current_machine()->windowing.with([&](WindowingState& w) {
    auto it = w.windows.find(value_of(window));
    return it != w.windows.end() && it->second.redraw;
  });
}

HWND own_foreground_window() {
  return detail::current_machine()->windowing.with([](WindowingState& w) {
    return w.windows.contains(w.foreground) ? reinterpret_cast<HWND>(w.foreground) : HWND{nullptr};
  });
}

std::vector<TimerView> timers() {
  return detail::current_machine()->windowing.with([](WindowingState& w) {
    std::vector<TimerView> out;
    for (const auto& t : w.timers) out.push_back({reinterpret_cast<HWND>(t.window), t.id, t.period_ms});
    return out;
  });
}

std::size_t dispatch_pending() { return detail::dispatch_thread_messages(*detail::current_machine()); }

bool click(HWND control) { return detail::script_click(value_of(control)).empty(); }
bool type_text(HWND edit, const std::u16string& text) { return detail::script_type(value_of(edit), text).empty(); }
bool select_line(HWND list, int line) { return detail::script_select(value_of(list), line).empty(); }

bool set_pressed(HWND button, bool pressed) {
  return detail::current_machine()->windowing.with([&](WindowingState& w) {
    auto it = w.windows.find(value_of(button));
    if (it == w.windows.end()) return false;
    it->second.pressed = pressed;
    return true;
  });
}

}  // namespace mw::win::testing
