// Painting the program's own windows as Windows would, and drawing what they painted.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>

#include "controls_internal.hpp"
#include "desktop_internal.hpp"
#include "machine.hpp"
#include "render.hpp"
#include "utf16.hpp"
#include "windowing_internal.hpp"

namespace mw::win::detail {
namespace {

// A request the script posts to a window's thread, so that the window's procedure answers
// WM_CTLCOLOR* and WM_DRAWITEM on its own thread, as on Windows.
constexpr UINT kRenderRequest = 0xBFFE;
struct RenderRequest {
  std::string path;
  std::promise<bool> done;
};

struct ChildInfo {
  std::uintptr_t handle = 0;
  int id = 0;
  std::u16string class_name, text;
  DWORD style = 0;
  RECT rect{};
  bool enabled = true, pressed = false;
  std::uintptr_t font = 0, image = 0;
  std::vector<std::u16string> items;
  int selection = -1;
};

HWND hwnd(std::uintptr_t v) { return reinterpret_cast<HWND>(v); }

PaintState::Op plain_op(std::string name, RECT rect) {
  PaintState::Op op;
  op.op = std::move(name);
  op.rect = rect;
  return op;
}

// The stand-in's look of the controls Windows draws itself (push buttons, edits, lists).
void paint_system_control(HDC dc, const ChildInfo& c, std::uintptr_t parent) {
  const RECT r{0, 0, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top};
  const auto kind = system_class_of(c.class_name);
  const UINT message = kind == SystemClass::Edit      ? wm_ctlcoloredit
                       : kind == SystemClass::ListBox ? wm_ctlcolorlistbox
                                                      : wm_ctlcolorbtn;
  const auto brush = static_cast<std::uintptr_t>(
      send_message(hwnd(parent), message, reinterpret_cast<WPARAM>(dc), static_cast<LPARAM>(c.handle)));
  auto fill = plain_op("fill_rect", r);
  fill.fill = kind == SystemClass::Button ? 0xFDFDFD : 0xFFFFFF;
  const bool brush_given = brush != 0 && brush != PaintState::kNullBrush;
  if (brush_given && kind != SystemClass::Button)
    fill.fill = current_machine()->paint.with([&](PaintState& p) {
      auto b = p.brushes.find(brush);
      return b == p.brushes.end() ? fill.fill : b->second.colour;
    });
  fill.outline = kind == SystemClass::Button ? 0xADADAD : 0x7A7A7A;
  fill.op = (kind == SystemClass::Button || (c.style & ws_border)) ? "round_rect" : "fill_rect";
  append_paint_op(dc, fill);
  if (kind == SystemClass::Button) {
    // Windows draws a push button's face in system colours, whatever WM_CTLCOLORBTN answers.
    (void)set_text_color(dc, c.enabled ? 0x000000 : 0x6D6D6D);
    (void)set_bk_mode(dc, transparent);
    RECT t = r;
    (void)draw_text(dc, c.text.c_str(), -1, &t, dt_center | dt_vcenter | dt_singleline);
  } else if (kind == SystemClass::Edit) {
    RECT t{r.left + 4, r.top, r.right - 4, r.bottom};
    (void)draw_text(dc, c.text.c_str(), -1, &t, dt_left | dt_vcenter | dt_singleline);
  } else {
    const int row = 20;
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      RECT t{r.left + 2, r.top + 1 + static_cast<int>(i) * row, r.right - 2, r.top + 1 + static_cast<int>(i + 1) * row};
      if (static_cast<int>(i) == c.selection) {
        auto sel = plain_op("fill_rect", t);
        sel.fill = 0xD77800;
        append_paint_op(dc, sel);
      }
      const bool selected = static_cast<int>(i) == c.selection;
      const COLORREF before = selected ? set_text_color(dc, 0xFFFFFF) : 0;
      t.left += 2;
      (void)draw_text(dc, c.items[i].c_str(), -1, &t, dt_left | dt_vcenter | dt_singleline);
      if (selected) (void)set_text_color(dc, before);
    }
  }
}

void paint_child(const ChildInfo& c, std::uintptr_t parent) {
  const HDC dc = own_window_dc(c.handle);
  (void)select_paint_object(dc, c.font != 0 ? c.font : PaintState::kDefaultFont);
  RECT r{0, 0, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top};
  switch (system_class_of(c.class_name)) {
    case SystemClass::Static: {
      const auto brush = static_cast<std::uintptr_t>(send_message(
          hwnd(parent), wm_ctlcolorstatic, reinterpret_cast<WPARAM>(dc), static_cast<LPARAM>(c.handle)));
      if ((c.style & 0x1F) == ss_bitmap) {
        auto op = plain_op("bitmap", r);
        op.bitmap = c.image;
        append_paint_op(dc, op);
        break;
      }
      if (brush != 0) (void)fill_rect(dc, &r, reinterpret_cast<HBRUSH>(brush));
      if (!c.text.empty())
        (void)draw_text(dc, c.text.c_str(), -1, &r, ((c.style & 0x1F) == ss_center ? dt_center : dt_left) | dt_wordbreak);
      break;
    }
    case SystemClass::Button:
      if ((c.style & 0xF) == bs_ownerdraw) {
        DRAWITEMSTRUCT item{odt_button, static_cast<UINT>(c.id), 0, oda_drawentire,
                            (c.enabled ? 0u : ods_disabled) | (c.pressed ? ods_selected : 0u),
                            hwnd(c.handle), dc, r, 0};
        (void)send_message(hwnd(parent), wm_drawitem, static_cast<WPARAM>(c.id), reinterpret_cast<LPARAM>(&item));
      } else {
        paint_system_control(dc, c, parent);
      }
      break;
    case SystemClass::Edit:
    case SystemClass::ListBox:
      paint_system_control(dc, c, parent);
      break;
    case SystemClass::None: break;
  }
  (void)release_own_dc(reinterpret_cast<std::uintptr_t>(dc));
}

void set_colour(cairo_t* cr, DWORD c) {
  cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

void rounded(cairo_t* cr, double l, double t, double r, double b, double radius) {
  radius = std::min({radius, (r - l) / 2, (b - t) / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, r - radius, t + radius, radius, -G_PI / 2, 0);
  cairo_arc(cr, r - radius, b - radius, radius, 0, G_PI / 2);
  cairo_arc(cr, l + radius, b - radius, radius, G_PI / 2, G_PI);
  cairo_arc(cr, l + radius, t + radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

void text_in(cairo_t* cr, const std::u16string& text, const PaintState::Font& font, RECT r, UINT format, DWORD colour) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_new();
  const std::string face = utf16_to_utf8_lossy(font.face.empty() ? u"Segoe UI" : font.face);
  pango_font_description_set_family(desc, face.c_str());
  // CreateFontW's negative height is the character height in pixels.
  const int px = font.height == 0 ? 12 : std::abs(font.height);
  pango_font_description_set_absolute_size(desc, px * PANGO_SCALE);
  pango_font_description_set_weight(desc, static_cast<PangoWeight>(std::clamp(font.weight, 100, 1000)));
  pango_layout_set_font_description(layout, desc);
  const std::string utf8 = utf16_to_utf8_lossy(text);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  const int width = std::max<int>(1, r.right - r.left);
  pango_layout_set_width(layout, width * PANGO_SCALE);
  if (format & dt_singleline) pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  else pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(layout, format & dt_center ? PANGO_ALIGN_CENTER
                                     : format & dt_right ? PANGO_ALIGN_RIGHT
                                                         : PANGO_ALIGN_LEFT);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  double y = r.top;
  if ((format & dt_singleline) && (format & dt_vcenter)) y = r.top + ((r.bottom - r.top) - th) / 2.0;
  set_colour(cr, colour);
  cairo_move_to(cr, r.left, y);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(desc);
  g_object_unref(layout);
}

void replay(cairo_t* cr, const std::vector<PaintState::Op>& log, const PaintState& p, DesktopState& desktop) {
  for (const auto& op : log) {
    const auto& r = op.rect;
    if (op.op == "fill_rect") {
      if (op.fill_null) continue;
      set_colour(cr, op.fill);
      cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
      cairo_fill(cr);
    } else if (op.op == "round_rect") {
      rounded(cr, r.left + 0.5, r.top + 0.5, r.right - 0.5, r.bottom - 0.5, op.ellipse_w / 2.0);
      if (!op.fill_null) {
        set_colour(cr, op.fill);
        cairo_fill_preserve(cr);
      }
      set_colour(cr, op.outline);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    } else if (op.op == "line") {
      set_colour(cr, op.outline);
      cairo_set_line_width(cr, op.pen_width);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      cairo_move_to(cr, r.left + 0.5, r.top + 0.5);
      cairo_line_to(cr, r.right + 0.5, r.bottom + 0.5);
      cairo_stroke(cr);
    } else if (op.op == "draw_text") {
      PaintState::Font font{-12, 400, u"Segoe UI"};
      if (auto f = p.fonts.find(op.font); f != p.fonts.end()) font = f->second;
      if (op.bk_mode == opaque) {
        set_colour(cr, op.bk_colour);
        cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
        cairo_fill(cr);
      }
      text_in(cr, op.text, font, r, op.format, op.text_colour);
    } else if (op.op == "bitmap") {
      auto b = desktop.bitmaps.find(op.bitmap);
      if (b == desktop.bitmaps.end() || !b->second.pixels || b->second.stale) continue;
      cairo_surface_t* image = cairo_image_surface_create_for_data(
          b->second.pixels->data(), CAIRO_FORMAT_RGB24, b->second.width, b->second.height, b->second.width * 4);
      // Stretched to the rectangle, as a framebuffer window shows its picture.
      cairo_save(cr);
      cairo_translate(cr, r.left, r.top);
      if (r.right - r.left > 0 && r.bottom - r.top > 0)
        cairo_scale(cr, static_cast<double>(r.right - r.left) / b->second.width,
                    static_cast<double>(r.bottom - r.top) / b->second.height);
      cairo_set_source_surface(cr, image, 0, 0);
      cairo_paint(cr);
      cairo_restore(cr);
      cairo_surface_destroy(image);
    }
  }
}

}  // namespace

std::optional<PaintedWindow> paint_own_window(std::uintptr_t handle) {
  auto m = current_machine();
  PaintedWindow painted;
  std::vector<ChildInfo> children;
  const bool found = m->windowing.with([&](WindowingState& w) {
    auto it = w.windows.find(handle);
    if (it == w.windows.end()) return false;
    painted.handle = handle;
    painted.title = it->second.title;
    painted.rect = it->second.rect;
    painted.frame = frame_of(it->second);
    if (auto a = it->second.dwm_attributes.find(dwmwa_use_immersive_dark_mode);
        a != it->second.dwm_attributes.end() && a->second.size() == 4)
      painted.dark_caption = a->second[0] | a->second[1] | a->second[2] | a->second[3];
    for (const auto& [h, x] : w.windows)
      if (x.parent == handle && x.visible)
        children.push_back({h, x.id, x.class_name, x.title, x.style, x.rect, x.enabled, x.pressed, x.font, x.image,
                            x.items, x.selection});
    return true;
  });
  if (!found) return std::nullopt;
  m->paint.with([&](PaintState& p) {
    p.logs.erase(handle);
    for (const auto& c : children) p.logs.erase(c.handle);
  });
  const HDC dc = own_window_dc(handle);
  (void)send_message(hwnd(handle), wm_erasebkgnd, reinterpret_cast<WPARAM>(dc), 0);
  (void)release_own_dc(reinterpret_cast<std::uintptr_t>(dc));
  for (const auto& c : children) paint_child(c, handle);
  m->paint.with([&](PaintState& p) {
    painted.log = p.logs[handle];
    for (const auto& c : children)
      painted.controls.push_back({c.handle, c.id, c.class_name, c.text, c.style, c.rect, c.enabled,
                                  c.font != 0 ? c.font : PaintState::kDefaultFont, p.logs[c.handle]});
  });
  return painted;
}

bool render_painted_window_png(const PaintedWindow& w, const std::string& path) {
  const int width = std::clamp<int>(w.rect.right - w.rect.left, 1, 8192);
  const int height = std::clamp<int>(w.rect.bottom - w.rect.top, 1, 8192);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  // The frame and caption: dark when the window asked DWM for the dark title bar.
  const DWORD caption = w.dark_caption ? 0x202020 : 0xF3F3F3;
  const DWORD caption_text = w.dark_caption ? 0xFFFFFF : 0x000000;
  set_colour(cr, caption);
  cairo_paint(cr);
  if (w.frame.top > 0) {
    text_in(cr, w.title, PaintState::Font{-12, 400, u"Segoe UI"}, RECT{12, 0, width - 60, w.frame.top},
            dt_left | dt_vcenter | dt_singleline, caption_text);
    text_in(cr, u"\u2715", PaintState::Font{-12, 400, u"Segoe UI"}, RECT{width - 46, 0, width - 8, w.frame.top},
            dt_center | dt_vcenter | dt_singleline, caption_text);
  }
  const int ox = w.frame.left, oy = w.frame.top;
  const int cw = width - w.frame.left - w.frame.right, ch = height - w.frame.top - w.frame.bottom;
  auto m = current_machine();
  const PaintState paint = m->paint.with([](PaintState& p) { return p; });
  with_desktop(*m, [&](DesktopState& desktop) {
    cairo_save(cr);
    cairo_rectangle(cr, ox, oy, cw, ch);
    cairo_clip(cr);
    // A client area nobody erased shows white, as a window without a class brush does.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_translate(cr, ox, oy);
    replay(cr, w.log, paint, desktop);
    for (const auto& c : w.controls) {
      cairo_save(cr);
      cairo_rectangle(cr, c.rect.left, c.rect.top, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top);
      cairo_clip(cr);
      cairo_translate(cr, c.rect.left, c.rect.top);
      replay(cr, c.log, paint, desktop);
      cairo_restore(cr);
    }
    cairo_restore(cr);
    return 0;
  });
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

bool dispatch_internal_message(const MSG& message) {
  if (message.message != kRenderRequest || message.lParam == 0) return false;
  auto* request = reinterpret_cast<std::shared_ptr<RenderRequest>*>(message.lParam);
  const auto painted = paint_own_window(reinterpret_cast<std::uintptr_t>(message.hwnd));
  (*request)->done.set_value(painted && render_painted_window_png(*painted, (*request)->path));
  delete request;
  return true;
}

bool render_own_window_on_its_thread(std::uintptr_t handle, const std::string& path, std::string* error) {
  auto m = current_machine();
  const auto thread = m->windowing.with([&](WindowingState& w) -> std::optional<std::thread::id> {
    auto it = w.windows.find(handle);
    if (it == w.windows.end()) return std::nullopt;
    return it->second.thread;
  });
  if (!thread) {
    if (error) *error = "no such window";
    return false;
  }
  if (*thread == std::this_thread::get_id()) {
    const auto painted = paint_own_window(handle);
    return painted && render_painted_window_png(*painted, path);
  }
  auto request = std::make_shared<RenderRequest>();
  request->path = path;
  auto done = request->done.get_future();
  auto* carried = new std::shared_ptr<RenderRequest>(request);
  if (!post_to_own_window(*m, handle, kRenderRequest, 0, reinterpret_cast<LPARAM>(carried))) {
    delete carried;
    if (error) *error = "the window's thread takes no messages";
    return false;
  }
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    if (error) *error = "the window's thread did not paint within 10 s";
    return false;
  }
  return done.get();
}

}  // namespace mw::win::detail
