#include "mw/win/gdi.hpp"
#include "mw/win/windowing.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "controls_internal.hpp"
#include "desktop_internal.hpp"
#include "desktop_log.hpp"
#include "mw/tools/frame_stamp.hpp"
#include "windowing_internal.hpp"
#include "utf16.hpp"

namespace mw::win {
namespace detail {
namespace {

// Beyond this a window is drawn at most this large and the rest stays the fill colour.
constexpr int kMaxEdge = 16384;

void set_rgb(cairo_t* cr, std::uint32_t rgb, double scale = 1.0) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0 * scale, ((rgb >> 8) & 0xFF) / 255.0 * scale,
                       (rgb & 0xFF) / 255.0 * scale);
}

void draw_text(cairo_t* cr, const std::string& text, const char* font, double x, double y,
               int width) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_from_string(font);
  pango_layout_set_font_description(layout, desc);
  pango_layout_set_width(layout, std::max(1, width) * PANGO_SCALE);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(desc);
  g_object_unref(layout);
}

// A window's picture: its fill, a darker title bar with its title, and its text.
std::vector<std::uint8_t> draw_window(const DesktopState::Window& w, int width, int height) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      out.data(), CAIRO_FORMAT_RGB24, width, height, width * 4);
  cairo_t* cr = cairo_create(surface);
  set_rgb(cr, w.fill);
  cairo_paint(cr);
  const int bar = std::min(height, 32);
  set_rgb(cr, w.fill, 0.7);
  cairo_rectangle(cr, 0, 0, width, bar);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  // Only what fits is laid out: a title or text is never longer than the window is wide.
  draw_text(cr, utf16_to_utf8_lossy(w.title), "Noto Sans CJK SC 12", 8, 6, width - 16);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  if (!w.text.empty() && height > bar + 8)
    draw_text(cr, w.text, "Noto Sans CJK SC 14", 12, bar + 8, width - 24);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return out;
}

// Premultiplies non-premultiplied BGRA in place (what Cairo and a drawn icon hold).
void premultiply(std::vector<std::uint8_t>& bgra) {
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    const unsigned a = bgra[i + 3];
    for (int k = 0; k < 3; ++k) bgra[i + k] = static_cast<std::uint8_t>((bgra[i + k] * a + 127) / 255);
  }
}

std::optional<DesktopState::Icon> decode_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_BGRA;
  if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024) {
    png_image_free(&image);
    return std::nullopt;
  }
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  premultiply(pixels);
  return DesktopState::Icon{static_cast<int>(image.width), static_cast<int>(image.height),
                            std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels))};
}

std::optional<DesktopState::Icon> decode_jpeg(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), {});
  if (data.empty()) return std::nullopt;
  tjhandle tj = tjInitDecompress();
  if (!tj) return std::nullopt;
  int w = 0, h = 0, sub = 0, space = 0;
  std::optional<DesktopState::Icon> out;
  if (tjDecompressHeader3(tj, data.data(), data.size(), &w, &h, &sub, &space) == 0 && w > 0 &&
      h > 0 && w <= 1024 && h <= 1024) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
    if (tjDecompress2(tj, data.data(), data.size(), pixels.data(), w, 0, h, TJPF_BGRA, 0) == 0)
      out = DesktopState::Icon{w, h, std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels))};
  }
  tjDestroy(tj);
  return out;
}

// The icon a file without one of its own gets: a rounded tile with the file's first letter.
DesktopState::Icon default_icon(const std::string& path) {
  constexpr int size = 32;
  std::vector<std::uint8_t> pixels(size * size * 4);
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, size, size, size * 4);
  cairo_t* cr = cairo_create(surface);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 26, 6, 5, -G_PI / 2, 0);
  cairo_arc(cr, 26, 26, 5, 0, G_PI / 2);
  cairo_arc(cr, 6, 26, 5, G_PI / 2, G_PI);
  cairo_arc(cr, 6, 6, 5, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
  cairo_fill(cr);
  const std::string name = std::filesystem::path(path).filename().string();
  if (!name.empty()) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    draw_text(cr, name.substr(0, 1), "Noto Sans CJK SC Bold 14", 9, 4, 24);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return {size, size, std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels))};
}

std::optional<DesktopState::Icon> load_icon(const std::string& file) {
  if (file.empty()) return std::nullopt;
  if (auto png = decode_png(file)) return png;
  return decode_jpeg(file);
}

}  // namespace

std::int64_t wall_clock_micros() {
  FILETIME ft{};
  get_system_time_precise_as_file_time(&ft);
  const auto ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  constexpr std::uint64_t kUnixEpoch = 116'444'736'000'000'000ull;  // 1970 in 100 ns since 1601
  return ticks > kUnixEpoch ? static_cast<std::int64_t>((ticks - kUnixEpoch) / 10) : 0;
}

PictureSize picture_size(const DesktopState::Window& window) {
  return {static_cast<int>(std::clamp<LONG>(window.rect.right - window.rect.left, 0, kMaxEdge)),
          static_cast<int>(std::clamp<LONG>(window.rect.bottom - window.rect.top, 0, kMaxEdge))};
}

std::shared_ptr<const std::vector<std::uint8_t>> window_picture(DesktopState& desktop,
                                                                DesktopState::Window& window) {
  const auto [width, height] = picture_size(window);
  const auto expected = static_cast<std::size_t>(width) * height * 4;
  // The number the stamp shows now. The picture changes only when someone looks, but each
  // step is logged with the time it was due, so a reader can tell how late it saw each one.
  std::optional<std::uint64_t> stamp;
  if (window.stamp_fps > 0) {
    const auto since = std::max<std::int64_t>(0, wall_clock_micros() - window.stamp_epoch_us);
    stamp = static_cast<std::uint64_t>(since) * window.stamp_fps / 1'000'000;
  }
  if (!window.picture || window.picture->size() != expected || stamp != window.stamp_drawn) {
    ++desktop.pictures_drawn;
    auto pixels = width > 0 && height > 0 ? draw_window(window, width, height) : std::vector<std::uint8_t>{};
    if (stamp) {
      if (!pixels.empty()) tools::draw_frame_stamp_bgra(pixels, width, height, *stamp);
      for (auto n = window.stamp_drawn ? *window.stamp_drawn + 1 : 0; n <= *stamp; ++n) {
        const auto due = window.stamp_epoch_us + static_cast<std::int64_t>(n * 1'000'000 / window.stamp_fps);
        append_desktop_log("frame_stamp", {{"window", window.handle}, {"number", n}, {"at_us", due}});
      }
      window.stamp_drawn = stamp;
    }
    window.picture = std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels));
  }
  return window.picture;
}

}  // namespace detail

namespace {


template <class T>
std::uintptr_t value_of(T* p) {
  return reinterpret_cast<std::uintptr_t>(p);
}
template <class T>
T* pointer_of(std::uintptr_t v) {
  return reinterpret_cast<T*>(v);
}

std::optional<DWORD> enter(const std::shared_ptr<Machine>& m, std::string_view call) {
  return detail::enter_call(*m, call);
}

// Copies a w x h block of top-down BGRA from `src` (row length sw) at sx, sy into `dst`
// (row length dw, height dh) at dx, dy, clipped to both.
void blit(const std::uint8_t* src, int sw, int sh, int sx, int sy, std::uint8_t* dst, int dw,
          int dh, int dx, int dy, int w, int h) {
  if (sx < 0) { dx -= sx; w += sx; sx = 0; }
  if (sy < 0) { dy -= sy; h += sy; sy = 0; }
  if (dx < 0) { sx -= dx; w += dx; dx = 0; }
  if (dy < 0) { sy -= dy; h += dy; dy = 0; }
  w = std::min({w, sw - sx, dw - dx});
  h = std::min({h, sh - sy, dh - dy});
  if (w <= 0 || h <= 0) return;
  for (int r = 0; r < h; ++r)
    std::memcpy(dst + (static_cast<std::size_t>(dy + r) * dw + dx) * 4,
                src + (static_cast<std::size_t>(sy + r) * sw + sx) * 4, static_cast<std::size_t>(w) * 4);
}

// The desktop as it shows in screen coordinates x, y .. x + w, y + h: the desktop colour, then
// the visible, non-minimised windows from the bottom of the z-order up.
void paint_screen(DesktopState& d, int x, int y, std::uint8_t* dst, int dw, int dh, int dx, int dy,
                  int w, int h) {
  // Clipped once; the first row is coloured pixel by pixel and copied to the others.
  constexpr std::uint8_t kDesktop[4] = {0x60, 0x40, 0x20, 0};
  const int first_col = std::max(dx, 0), end_col = std::min(dx + w, dw);
  const int first_row = std::max(dy, 0), end_row = std::min(dy + h, dh);
  if (first_col < end_col && first_row < end_row) {
    const auto run = static_cast<std::size_t>(end_col - first_col) * 4;
    const auto row_at = [&](int row) { return dst + (static_cast<std::size_t>(row) * dw + first_col) * 4; };
    for (std::size_t i = 0; i < run; i += 4) std::memcpy(row_at(first_row) + i, kDesktop, 4);
    for (int row = first_row + 1; row < end_row; ++row) std::memcpy(row_at(row), row_at(first_row), run);
  }
  for (auto it = d.windows.rbegin(); it != d.windows.rend(); ++it) {
    if (!it->visible || it->minimized || it->cloaked) continue;
    const auto pic = detail::window_picture(d, *it);
    const auto [ww, wh] = detail::picture_size(*it);
    if (pic->empty()) continue;
    // Window pixel (0,0) lands at destination (rect.left - x + dx, rect.top - y + dy), inside
    // the w x h block only.
    const int left = std::max(it->rect.left, x), top = std::max(it->rect.top, y);
    const int right = std::min(it->rect.right, x + w), bottom = std::min(it->rect.bottom, y + h);
    if (right <= left || bottom <= top) continue;
    blit(pic->data(), ww, wh, left - it->rect.left, top - it->rect.top, dst, dw, dh,
         dx + left - x, dy + top - y, right - left, bottom - top);
  }
}

// Keeps a deleted bitmap's buffer for reuse: a few, and only buffers nobody else holds.
void keep_spare(DesktopState& d, std::shared_ptr<std::vector<std::uint8_t>> pixels) {
  constexpr std::size_t kSpares = 4;
  if (!pixels || pixels.use_count() != 1 || pixels->size() < (1u << 20)) return;
  if (d.spare_pixels.size() == kSpares) d.spare_pixels.erase(d.spare_pixels.begin());
  d.spare_pixels.push_back(std::move(pixels));
}

// The bitmap's pixels, cleared first if its buffer still holds a deleted bitmap's.
std::uint8_t* pixels_of(DesktopState::Bitmap& b) {
  if (b.stale) {
    std::fill(b.pixels->begin(), b.pixels->end(), std::uint8_t{0});
    b.stale = false;
  }
  return b.pixels->data();
}

DesktopState::Bitmap* selected_bitmap(DesktopState& d, std::uintptr_t dc) {
  auto it = d.dcs.find(dc);
  if (it == d.dcs.end() || it->second.kind != DesktopState::Dc::Kind::Memory) return nullptr;
  auto b = d.bitmaps.find(it->second.selected);
  return b == d.bitmaps.end() ? nullptr : &b->second;
}

bool fail(DWORD code) {
  set_last_error(code);
  return false;
}

}  // namespace

void detail::copy_into_bitmap(Machine& machine, std::uintptr_t bitmap, const void* data, std::size_t size) {
  detail::with_desktop(machine, [&](DesktopState& d) {
    auto it = d.bitmaps.find(bitmap);
    if (it == d.bitmaps.end()) return 0;
    std::memcpy(pixels_of(it->second), data, std::min(size, it->second.pixels->size()));
    return 0;
  });
}

HDC get_dc(HWND window) {
  auto m = detail::current_machine();
  detail::note_thread_affine_call(m, "get_dc");
  if (auto fault = enter(m, "get_dc")) {
    set_last_error(*fault);
    return nullptr;
  }
  // A context of one of this process's own windows keeps a paint log.
  if (detail::is_own_window_handle(value_of(window)))
    return is_window(window) ? detail::own_window_dc(value_of(window)) : nullptr;
  return detail::with_desktop(*m, [&](DesktopState& d) -> HDC {
    const auto w = value_of(window);
    if (w != 0 && !detail::find_window(d, w)) return nullptr;
    const auto id = d.next_gdi += 4;
    d.dcs[id] = {w == 0 ? DesktopState::Dc::Kind::Screen : DesktopState::Dc::Kind::Window, w, 0};
    return pointer_of<DeviceContext>(id);
  });
}

HDC create_compatible_dc(HDC dc) {
  auto m = detail::current_machine();
  if (auto fault = enter(m, "create_compatible_dc")) {
    set_last_error(*fault);
    return nullptr;
  }
  return detail::with_desktop(*m, [&](DesktopState& d) -> HDC {
    if (dc != nullptr && !d.dcs.contains(value_of(dc))) return nullptr;
    // A new memory context holds a 1 x 1 stock bitmap, which SelectObject hands back.
    const auto stock = d.next_gdi += 4;
    d.bitmaps[stock] = {1, 1, std::make_shared<std::vector<std::uint8_t>>(4, 0)};
    const auto id = d.next_gdi += 4;
    d.dcs[id] = {DesktopState::Dc::Kind::Memory, 0, stock};
    return pointer_of<DeviceContext>(id);
  });
}

namespace {
HBITMAP new_bitmap(const std::shared_ptr<Machine>& m, std::string_view call, HDC dc, int width,
                   int height, void** bits) {
  if (auto fault = enter(m, call)) {
    set_last_error(*fault);
    return nullptr;
  }
  // Windows refuses what it cannot allocate; 256 MiB of pixels is past any screen here.
  if (width <= 0 || height <= 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 > (256u << 20)) {
    set_last_error(error_invalid_parameter);
    return nullptr;
  }
  return detail::with_desktop(*m, [&](DesktopState& d) -> HBITMAP {
    if (dc != nullptr && !d.dcs.contains(value_of(dc))) return nullptr;
    const auto id = d.next_gdi += 4;
    const std::size_t size = static_cast<std::size_t>(width) * height * 4;
    std::shared_ptr<std::vector<std::uint8_t>> pixels;
    bool stale = false;
    // A spare buffer large enough, if one is kept (the smallest such, to keep big ones free).
    // Its old pixels are cleared lazily: a capture that paints the whole bitmap never pays
    // for clearing it. Section bits are handed out, so those are cleared now.
    auto best = d.spare_pixels.end();
    for (auto it = d.spare_pixels.begin(); it != d.spare_pixels.end(); ++it)
      if ((*it)->capacity() >= size && (best == d.spare_pixels.end() || (*it)->capacity() < (*best)->capacity()))
        best = it;
    if (best != d.spare_pixels.end()) {
      pixels = std::move(*best);
      d.spare_pixels.erase(best);
      pixels->resize(size);
      stale = true;
    } else {
      pixels = std::make_shared<std::vector<std::uint8_t>>(size, 0);
    }
    auto& bitmap = d.bitmaps[id] = {width, height, std::move(pixels), stale};
    if (bits) *bits = pixels_of(bitmap);
    return pointer_of<GdiObject>(id);
  });
}
}  // namespace

HBITMAP create_compatible_bitmap(HDC dc, int width, int height) {
  return new_bitmap(detail::current_machine(), "create_compatible_bitmap", dc, width, height, nullptr);
}

HBITMAP create_dib_section(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                           DWORD /*offset*/) {
  if (bits) *bits = nullptr;
  if (info == nullptr) {
    set_last_error(error_invalid_parameter);
    return nullptr;
  }
  const auto& h = info->bmiHeader;
  // Only top-down 32-bit BI_RGB sections are modelled, which is what icons are drawn into.
  if (usage != dib_rgb_colors || section != NULL_HANDLE || h.biBitCount != 32 ||
      h.biCompression != bi_rgb || h.biHeight >= 0 || h.biPlanes != 1) {
    set_last_error(error_invalid_parameter);
    return nullptr;
  }
  return new_bitmap(detail::current_machine(), "create_dib_section", dc, h.biWidth, -h.biHeight, bits);
}

HGDIOBJ select_object(HDC dc, HGDIOBJ object) {
  if (detail::is_paint_handle(value_of(dc)) || detail::is_paint_handle(value_of(object)))
    return detail::select_paint_object(dc, value_of(object));
  auto m = detail::current_machine();
  if (auto fault = enter(m, "select_object")) {
    set_last_error(*fault);
    return nullptr;
  }
  return detail::with_desktop(*m, [&](DesktopState& d) -> HGDIOBJ {
    auto it = d.dcs.find(value_of(dc));
    if (it == d.dcs.end() || it->second.kind != DesktopState::Dc::Kind::Memory ||
        !d.bitmaps.contains(value_of(object)))
      return nullptr;
    return pointer_of<GdiObject>(std::exchange(it->second.selected, value_of(object)));
  });
}

bool print_window(HWND window, HDC dc, UINT /*flags*/) {
  auto m = detail::current_machine();
  detail::note_thread_affine_call(m, "print_window");
  if (auto fault = enter(m, "print_window")) return fail(*fault);
  return detail::with_desktop(*m, [&](DesktopState& d) {
    auto* w = detail::find_window(d, value_of(window));
    auto* b = selected_bitmap(d, value_of(dc));
    if (!w || !b) return fail(w ? error_invalid_handle : error_invalid_window_handle);
    const auto pic = detail::window_picture(d, *w);
    const auto [ww, wh] = detail::picture_size(*w);
    // A picture that covers the whole bitmap overwrites every pixel, stale or not.
    if (!pic->empty() && ww >= b->width && wh >= b->height) b->stale = false;
    std::uint8_t* pixels = pixels_of(*b);
    if (pic->empty()) return true;
    blit(pic->data(), ww, wh, 0, 0, pixels, b->width, b->height, 0, 0, b->width, b->height);
    return true;
  });
}

bool bit_blt(HDC destination, int x, int y, int width, int height, HDC source, int source_x,
             int source_y, DWORD rop) {
  auto m = detail::current_machine();
  if (auto fault = enter(m, "bit_blt")) return fail(*fault);
  if (rop != srccopy) return fail(error_invalid_parameter);
  return detail::with_desktop(*m, [&](DesktopState& d) {
    auto* dst = selected_bitmap(d, value_of(destination));
    auto src = d.dcs.find(value_of(source));
    if (!dst || src == d.dcs.end()) return fail(error_invalid_handle);
    switch (src->second.kind) {
      case DesktopState::Dc::Kind::Memory: {
        auto* s = selected_bitmap(d, src->first);
        if (!s) return fail(error_invalid_handle);
        blit(pixels_of(*s), s->width, s->height, source_x, source_y, pixels_of(*dst),
             dst->width, dst->height, x, y, width, height);
        return true;
      }
      case DesktopState::Dc::Kind::Window:
      case DesktopState::Dc::Kind::Screen: {
        int ox = 0, oy = 0;
        if (src->second.kind == DesktopState::Dc::Kind::Window) {
          auto* w = detail::find_window(d, src->second.window);
          if (!w) return fail(error_invalid_handle);
          ox = w->rect.left;
          oy = w->rect.top;
        }
        paint_screen(d, ox + source_x, oy + source_y, pixels_of(*dst), dst->width, dst->height,
                     x, y, width, height);
        return true;
      }
    }
    return false;
  });
}

// Nothing is queued here: every drawing call has finished when it returns.
bool gdi_flush() { return true; }

int get_di_bits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info,
                UINT usage) {
  auto m = detail::current_machine();
  if (auto fault = enter(m, "get_di_bits")) {
    set_last_error(*fault);
    return 0;
  }
  if (info == nullptr || usage != dib_rgb_colors) return 0;
  return detail::with_desktop(*m, [&](DesktopState& d) -> int {
    auto b = d.bitmaps.find(value_of(bitmap));
    if (!d.dcs.contains(value_of(dc)) || b == d.bitmaps.end()) return 0;
    auto& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER)) return 0;
    if (bits == nullptr) {
      h.biWidth = b->second.width;
      h.biHeight = b->second.height;
      h.biPlanes = 1;
      h.biBitCount = 32;
      h.biCompression = bi_rgb;
      h.biSizeImage = static_cast<DWORD>(b->second.width * b->second.height * 4);
      return b->second.height;
    }
    if (h.biBitCount != 32 || h.biCompression != bi_rgb || h.biWidth != b->second.width ||
        h.biHeight == 0 || std::abs(h.biHeight) != b->second.height)
      return 0;
    const int height = b->second.height;
    const std::size_t row = static_cast<std::size_t>(b->second.width) * 4;
    const bool top_down = h.biHeight < 0;
    int copied = 0;
    // Scan line s counts from the top for a top-down header, from the bottom otherwise.
    for (UINT s = start; s < start + lines && s < static_cast<UINT>(height); ++s, ++copied) {
      const int src_row = top_down ? static_cast<int>(s) : height - 1 - static_cast<int>(s);
      std::memcpy(static_cast<std::uint8_t*>(bits) + (s - start) * row,
                  pixels_of(b->second) + src_row * row, row);
    }
    return copied;
  });
}

bool delete_object(HGDIOBJ object) {
  if (detail::is_paint_handle(value_of(object))) return detail::delete_paint_handle(value_of(object));
  auto m = detail::current_machine();
  if (auto fault = enter(m, "delete_object")) return fail(*fault);
  return detail::with_desktop(*m, [&](DesktopState& d) {
    const auto id = value_of(object);
    // A bitmap still selected into a context is not deleted, as on Windows.
    for (const auto& [_, dc] : d.dcs)
      if (dc.selected == id) return false;
    auto it = d.bitmaps.find(id);
    if (it == d.bitmaps.end()) return false;
    keep_spare(d, std::move(it->second.pixels));
    d.bitmaps.erase(it);
    return true;
  });
}

bool delete_dc(HDC dc) {
  auto m = detail::current_machine();
  if (auto fault = enter(m, "delete_dc")) return fail(*fault);
  return detail::with_desktop(*m, [&](DesktopState& d) {
    auto it = d.dcs.find(value_of(dc));
    if (it == d.dcs.end() || it->second.kind != DesktopState::Dc::Kind::Memory) return false;
    // The stock bitmap it was made with goes with it; a bitmap of the caller's stays.
    const auto selected = it->second.selected;
    d.dcs.erase(it);
    auto b = d.bitmaps.find(selected);
    if (b != d.bitmaps.end() && b->second.width == 1 && b->second.height == 1 &&
        b->second.pixels->size() == 4)
      d.bitmaps.erase(b);
    return true;
  });
}

int release_dc(HWND /*window*/, HDC dc) {
  auto m = detail::current_machine();
  detail::note_thread_affine_call(m, "release_dc");
  if (auto fault = enter(m, "release_dc")) {
    set_last_error(*fault);
    return 0;
  }
  if (detail::is_paint_handle(value_of(dc))) return detail::release_own_dc(value_of(dc)) ? 1 : 0;
  return detail::with_desktop(*m, [&](DesktopState& d) {
    auto it = d.dcs.find(value_of(dc));
    if (it == d.dcs.end() || it->second.kind == DesktopState::Dc::Kind::Memory) return 0;
    d.dcs.erase(it);
    return 1;
  });
}

DWORD_PTR sh_get_file_info(const char16_t* path, DWORD /*file_attributes*/, SHFILEINFOW* info,
                           UINT info_size, UINT flags) {
  auto m = detail::current_machine();
  if (auto fault = enter(m, "sh_get_file_info")) {
    set_last_error(*fault);
    return 0;
  }
  if (path == nullptr || info == nullptr || info_size != sizeof(SHFILEINFOW) || !(flags & shgfi_icon))
    return 0;
  const std::string file = detail::utf16_to_utf8_lossy(path);
  // Which icon file the path has: its own (set by a test or the fixture), a simulated
  // process's, or none of its own.
  const auto icon_file = detail::with_desktop(*m, [&](DesktopState& d) -> std::optional<std::string> {
    if (auto it = d.file_icons.find(file); it != d.file_icons.end()) return it->second;
    for (const auto& [_, p] : d.processes)
      if (p.image == file) return p.icon_file;
    return std::nullopt;
  });
  std::error_code ec;
  if (!icon_file && !std::filesystem::exists(file, ec)) return 0;
  auto icon = detail::load_icon(icon_file.value_or(std::string()));
  if (!icon) icon = detail::default_icon(file);
  return detail::with_desktop(*m, [&](DesktopState& d) -> DWORD_PTR {
    const auto id = d.next_gdi += 4;
    d.icons[id] = *icon;
    info->hIcon = pointer_of<IconObject>(id);
    return 1;
  });
}

bool draw_icon_ex(HDC dc, int x, int y, HICON icon, int width, int height, UINT /*step*/,
                  HBRUSH /*flicker_free_brush*/, UINT /*flags*/) {
  auto m = detail::current_machine();
  if (auto fault = enter(m, "draw_icon_ex")) return fail(*fault);
  return detail::with_desktop(*m, [&](DesktopState& d) {
    auto* b = selected_bitmap(d, value_of(dc));
    auto i = d.icons.find(value_of(icon));
    if (!b || i == d.icons.end()) return fail(error_invalid_handle);
    const auto& ic = i->second;
    const int w = width > 0 ? width : ic.width, h = height > 0 ? height : ic.height;
    cairo_surface_t* target = cairo_image_surface_create_for_data(
        pixels_of(*b), CAIRO_FORMAT_ARGB32, b->width, b->height, b->width * 4);
    cairo_surface_t* source = cairo_image_surface_create_for_data(
        const_cast<std::uint8_t*>(ic.pixels->data()), CAIRO_FORMAT_ARGB32, ic.width, ic.height,
        ic.width * 4);
    cairo_t* cr = cairo_create(target);
    cairo_translate(cr, x, y);
    cairo_scale(cr, static_cast<double>(w) / ic.width, static_cast<double>(h) / ic.height);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(source);
    cairo_surface_destroy(target);
    return true;
  });
}

HBITMAP create_bitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits) {
  // Only the all-zero monochrome mask of an icon is modelled (kept as 32-bit pixels).
  if (planes != 1 || bits_per_pixel != 1 || bits != nullptr) {
    set_last_error(error_invalid_parameter);
    return nullptr;
  }
  return new_bitmap(detail::current_machine(), "create_bitmap", nullptr, width, height, nullptr);
}

HICON create_icon_indirect(const ICONINFO* info) {
  auto m = detail::current_machine();
  if (auto fault = enter(m, "create_icon_indirect")) {
    set_last_error(*fault);
    return nullptr;
  }
  if (info == nullptr || !info->fIcon) {
    set_last_error(error_invalid_parameter);
    return nullptr;
  }
  return detail::with_desktop(*m, [&](DesktopState& d) -> HICON {
    auto colour = d.bitmaps.find(value_of(info->hbmColor));
    if (colour == d.bitmaps.end() || !d.bitmaps.contains(value_of(info->hbmMask))) {
      set_last_error(error_invalid_handle);
      return nullptr;
    }
    // The icon keeps its own copy; the caller deletes both bitmaps.
    auto pixels = *colour->second.pixels;
    detail::premultiply(pixels);
    const auto id = d.next_gdi += 4;
    d.icons[id] = {colour->second.width, colour->second.height,
                   std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels))};
    return pointer_of<IconObject>(id);
  });
}

HICON load_icon(HINSTANCE instance, std::uintptr_t resource) {
  auto m = detail::current_machine();
  if (auto fault = enter(m, "load_icon")) {
    set_last_error(*fault);
    return nullptr;
  }
  if (instance != nullptr || resource != idi_application) {
    set_last_error(error_invalid_parameter);
    return nullptr;
  }
  // A shared stock icon: one handle for the life of the machine, never counted as made.
  constexpr std::uintptr_t kStockApplication = 0x7F00;
  return detail::with_desktop(*m, [&](DesktopState& d) {
    if (!d.icons.contains(kStockApplication)) d.icons[kStockApplication] = detail::default_icon("application.exe");
    return pointer_of<IconObject>(kStockApplication);
  });
}

bool destroy_icon(HICON icon) {
  auto m = detail::current_machine();
  if (auto fault = enter(m, "destroy_icon")) return fail(*fault);
  return detail::with_desktop(*m, [&](DesktopState& d) { return d.icons.erase(value_of(icon)) == 1; });
}

}  // namespace mw::win
