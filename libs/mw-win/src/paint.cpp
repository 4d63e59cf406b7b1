#include "mw/win/paint.hpp"

#include <algorithm>
#include <cstring>

#include "controls_internal.hpp"
#include "desktop_log.hpp"
#include "machine.hpp"
#include "utf16.hpp"

namespace mw::win {
namespace {

template <class T>
std::uintptr_t value_of(T* p) {
  return reinterpret_cast<std::uintptr_t>(p);
}

bool failed_entry(std::string_view call) { return detail::entry_refused(call); }

// Runs `f` on the context and its log under the paint lock; `failed` when it is not one.
template <class R, class F>
R on_dc(std::string_view call, HDC dc, R failed, F&& f) {
  if (failed_entry(call)) return failed;
  return detail::current_machine()->paint.with([&](PaintState& p) -> R {
    auto it = p.dcs.find(value_of(dc));
    if (it == p.dcs.end()) {
      set_last_error(error_invalid_handle);
      return failed;
    }
    return f(p, it->second);
  });
}

PaintState::Op op_for(const PaintState& p, const PaintState::Dc& dc, std::string name, RECT rect) {
  PaintState::Op op;
  op.op = std::move(name);
  op.rect = rect;
  op.text_colour = dc.text_colour;
  op.bk_colour = dc.bk_colour;
  op.bk_mode = dc.bk_mode;
  op.font = dc.font;
  if (auto b = p.brushes.find(dc.brush); b != p.brushes.end()) {
    op.fill = b->second.colour;
    op.fill_null = b->second.null;
  }
  if (auto pen = p.pens.find(dc.pen); pen != p.pens.end()) {
    op.outline = pen->second.colour;
    op.pen_width = pen->second.width;
  }
  return op;
}

std::uintptr_t add_object(PaintState& p) { return p.next += 4; }

HGDIOBJ select_into(std::string_view call, HDC dc, std::uintptr_t object) {
  return on_dc(call, dc, HGDIOBJ{nullptr}, [&](PaintState& p, PaintState::Dc& d) -> HGDIOBJ {
    std::uintptr_t* slot = nullptr;
    if (p.fonts.contains(object)) slot = &d.font;
    else if (p.brushes.contains(object)) slot = &d.brush;
    else if (p.pens.contains(object)) slot = &d.pen;
    if (slot == nullptr) {
      set_last_error(error_invalid_handle);
      return nullptr;
    }
    return reinterpret_cast<HGDIOBJ>(std::exchange(*slot, object));
  });
}

bool delete_paint_object(std::uintptr_t object) {
  if (failed_entry("delete_object")) return false;
  return detail::current_machine()->paint.with([&](PaintState& p) {
    // Stock objects are never deleted; an object still selected is not deleted, as on Windows.
    if (object == PaintState::kNullBrush || object == PaintState::kWhiteBrush || object == PaintState::kDefaultFont ||
        object == PaintState::kBlackPen)
      return true;
    for (const auto& [_, dc] : p.dcs)
      if (dc.font == object || dc.brush == object || dc.pen == object) return false;
    return p.fonts.erase(object) + p.brushes.erase(object) + p.pens.erase(object) == 1;
  });
}

}  // namespace

namespace detail {

bool is_paint_handle(std::uintptr_t handle) { return handle >= PaintState::kFirst && handle < PaintState::kEnd; }

HDC own_window_dc(std::uintptr_t window) {
  return current_machine()->paint.with([&](PaintState& p) {
    const auto id = add_object(p);
    p.dcs[id] = PaintState::Dc{window};
    return reinterpret_cast<HDC>(id);
  });
}

bool release_own_dc(std::uintptr_t dc) {
  return current_machine()->paint.with([&](PaintState& p) { return p.dcs.erase(dc) == 1; });
}

HGDIOBJ select_paint_object(HDC dc, std::uintptr_t object) { return select_into("select_object", dc, object); }

bool delete_paint_handle(std::uintptr_t object) { return delete_paint_object(object); }

void append_paint_op(HDC dc, PaintState::Op op) {
  current_machine()->paint.with([&](PaintState& p) {
    auto it = p.dcs.find(value_of(dc));
    if (it != p.dcs.end()) p.logs[it->second.window].push_back(std::move(op));
  });
}

}  // namespace detail

HFONT create_font(int height, int /*width*/, int /*escapement*/, int /*orientation*/, int weight, DWORD /*italic*/,
                  DWORD /*underline*/, DWORD /*strike_out*/, DWORD /*charset*/, DWORD /*out_precision*/,
                  DWORD /*clip_precision*/, DWORD /*quality*/, DWORD /*pitch_and_family*/, const char16_t* face) {
  if (failed_entry("create_font")) return nullptr;
  return detail::current_machine()->paint.with([&](PaintState& p) {
    const auto id = add_object(p);
    p.fonts[id] = {height, weight == 0 ? 400 : weight, face ? std::u16string(face) : std::u16string()};
    return reinterpret_cast<HFONT>(id);
  });
}

HBRUSH create_solid_brush(COLORREF colour) {
  if (failed_entry("create_solid_brush")) return nullptr;
  return detail::current_machine()->paint.with([&](PaintState& p) {
    const auto id = add_object(p);
    p.brushes[id] = {colour & 0xFFFFFF, false};
    return reinterpret_cast<HBRUSH>(id);
  });
}

HPEN create_pen(int style, int width, COLORREF colour) {
  if (failed_entry("create_pen")) return nullptr;
  return detail::current_machine()->paint.with([&](PaintState& p) {
    const auto id = add_object(p);
    p.pens[id] = {style, std::max(width, 1), colour & 0xFFFFFF};
    return reinterpret_cast<HPEN>(id);
  });
}

HGDIOBJ get_stock_object(int object) {
  switch (object) {
    case null_brush: return reinterpret_cast<HGDIOBJ>(PaintState::kNullBrush);
    case white_brush: return reinterpret_cast<HGDIOBJ>(PaintState::kWhiteBrush);
    case default_gui_font: return reinterpret_cast<HGDIOBJ>(PaintState::kDefaultFont);
    default: return nullptr;
  }
}

HGDIOBJ select_object(HDC dc, HFONT font) { return select_into("select_object", dc, value_of(font)); }
HGDIOBJ select_object(HDC dc, HBRUSH brush) { return select_into("select_object", dc, value_of(brush)); }
HGDIOBJ select_object(HDC dc, HPEN pen) { return select_into("select_object", dc, value_of(pen)); }
bool delete_object(HFONT font) { return delete_paint_object(value_of(font)); }
bool delete_object(HBRUSH brush) { return delete_paint_object(value_of(brush)); }
bool delete_object(HPEN pen) { return delete_paint_object(value_of(pen)); }

COLORREF set_text_color(HDC dc, COLORREF colour) {
  return on_dc("set_text_color", dc, clr_invalid,
               [&](PaintState&, PaintState::Dc& d) { return std::exchange(d.text_colour, colour & 0xFFFFFF); });
}

COLORREF set_bk_color(HDC dc, COLORREF colour) {
  return on_dc("set_bk_color", dc, clr_invalid,
               [&](PaintState&, PaintState::Dc& d) { return std::exchange(d.bk_colour, colour & 0xFFFFFF); });
}

int set_bk_mode(HDC dc, int mode) {
  if (mode != transparent && mode != opaque) return 0;
  return on_dc("set_bk_mode", dc, 0, [&](PaintState&, PaintState::Dc& d) { return std::exchange(d.bk_mode, mode); });
}

bool round_rect(HDC dc, int left, int top, int right, int bottom, int ellipse_width, int ellipse_height) {
  return on_dc("round_rect", dc, false, [&](PaintState& p, PaintState::Dc& d) {
    auto op = op_for(p, d, "round_rect", RECT{left, top, right, bottom});
    op.ellipse_w = ellipse_width;
    op.ellipse_h = ellipse_height;
    p.logs[d.window].push_back(std::move(op));
    return true;
  });
}

bool move_to_ex(HDC dc, int x, int y, POINT* previous) {
  return on_dc("move_to_ex", dc, false, [&](PaintState&, PaintState::Dc& d) {
    if (previous != nullptr) *previous = POINT{d.x, d.y};
    d.x = x;
    d.y = y;
    return true;
  });
}

bool line_to(HDC dc, int x, int y) {
  return on_dc("line_to", dc, false, [&](PaintState& p, PaintState::Dc& d) {
    p.logs[d.window].push_back(op_for(p, d, "line", RECT{d.x, d.y, x, y}));
    d.x = x;
    d.y = y;
    return true;
  });
}

int fill_rect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (rect == nullptr) return 0;
  return on_dc("fill_rect", dc, 0, [&](PaintState& p, PaintState::Dc& d) {
    auto b = p.brushes.find(value_of(brush));
    if (b == p.brushes.end()) {
      set_last_error(error_invalid_handle);
      return 0;
    }
    auto op = op_for(p, d, "fill_rect", *rect);
    op.fill = b->second.colour;
    op.fill_null = b->second.null;
    p.logs[d.window].push_back(std::move(op));
    return 1;
  });
}

int draw_text(HDC dc, const char16_t* text, int count, RECT* rect, UINT format) {
  if (text == nullptr || rect == nullptr) return 0;
  std::u16string s = count < 0 ? std::u16string(text) : std::u16string(text, static_cast<std::size_t>(count));
  return on_dc("draw_text", dc, 0, [&](PaintState& p, PaintState::Dc& d) {
    auto op = op_for(p, d, "draw_text", *rect);
    op.text = std::move(s);
    op.format = format;
    int height = 16;
    if (auto f = p.fonts.find(d.font); f != p.fonts.end()) height = std::abs(f->second.height) * 4 / 3;
    p.logs[d.window].push_back(std::move(op));
    return std::max(height, 1);
  });
}

HDC begin_paint(HWND window, PAINTSTRUCT* paint) {
  if (paint == nullptr) return nullptr;
  std::memset(paint, 0, sizeof *paint);
  if (failed_entry("begin_paint")) return nullptr;
  RECT client{};
  if (!get_client_rect(window, &client)) return nullptr;
  paint->hdc = detail::own_window_dc(value_of(window));
  paint->rcPaint = client;
  return paint->hdc;
}

bool end_paint(HWND /*window*/, const PAINTSTRUCT* paint) {
  return paint != nullptr && detail::release_own_dc(value_of(paint->hdc));
}

HRESULT dwm_set_window_attribute(HWND window, DWORD attribute, const void* value, DWORD size) {
  constexpr HRESULT e_invalidarg_code = static_cast<HRESULT>(0x80070057);
  constexpr HRESULT e_handle = static_cast<HRESULT>(0x80070006);
  if (auto code = detail::enter_call("dwm_set_window_attribute"))
    return static_cast<HRESULT>(0x80070000 | (*code & 0xFFFF));
  if (value == nullptr || size == 0 || size > 64) return e_invalidarg_code;
  std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(value),
                                  static_cast<const std::uint8_t*>(value) + size);
  const auto handle = value_of(window);
  const bool ok = detail::current_machine()->windowing.with([&](WindowingState& w) {
    auto it = w.windows.find(handle);
    if (it == w.windows.end()) return false;
    it->second.dwm_attributes[attribute] = bytes;
    return true;
  });
  if (!ok) return e_handle;
  std::uint32_t first = 0;
  std::memcpy(&first, bytes.data(), std::min<std::size_t>(bytes.size(), 4));
  detail::append_desktop_log("dwm_set_window_attribute",
                             {{"window", handle}, {"attribute", attribute}, {"value", first}, {"size", size}});
  return 0;
}

}  // namespace mw::win
