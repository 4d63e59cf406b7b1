#include "mw/mirror/capture.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "i420_rows.hpp"
#include "mw/base/box_scale.hpp"
#include "mw/os/windows.hpp"
#include "mw/win/desktop.hpp"

namespace mw::mirror {
namespace {

std::uint32_t even_side(double v) {
  const double clamped = std::clamp(v, 0.0, double{std::numeric_limits<std::uint32_t>::max()});
  const auto side = static_cast<std::uint32_t>(clamped);
  return side < 3 ? 2 : side & ~std::uint32_t{1};
}

// Captures through `capture` at the size scaled_size gives for max_edge.
template <class Capture>
auto fitted(std::uint32_t max_edge, Capture&& capture) {
  return capture([max_edge](std::uint32_t w, std::uint32_t h) { return scaled_size(w, h, max_edge); });
}

std::optional<CapturedFrame> owned(std::optional<os::CapturedView> view) {
  if (!view) return std::nullopt;
  return CapturedFrame{Bytes(view->pixels.begin(), view->pixels.end()), view->width, view->height};
}

// The window a share id names, when the handle still belongs to that process.
std::optional<win::HWND> shared_window(std::string_view window_id) {
  const auto id = os::parse_window_id(window_id);
  if (!id || id->handle == 0) return std::nullopt;
  const auto window = reinterpret_cast<win::HWND>(static_cast<std::uintptr_t>(id->handle));
  // A handle that now names another process's window is not the window that was meant.
  win::DWORD owner = 0;
  win::get_window_thread_process_id(window, &owner);
  if (owner == 0 || owner != id->pid) return std::nullopt;
  return window;
}

// The cell average for a source that lacks some of its pixels: each one is checked.
Bytes downscale_short(std::span<const std::uint8_t> src, std::uint64_t sw, std::uint64_t sh, std::uint64_t dw,
                      std::uint64_t dh, Bytes out) {
  for (std::uint64_t y = 0; y < dh; ++y) {
    const std::uint64_t y0 = sh * y / dh, y1 = std::min(sh, std::max(sh * (y + 1) / dh, y0 + 1));
    for (std::uint64_t x = 0; x < dw; ++x) {
      const std::uint64_t x0 = sw * x / dw, x1 = std::min(sw, std::max(sw * (x + 1) / dw, x0 + 1));
      std::uint64_t sum[4] = {0, 0, 0, 0}, count = 0;
      for (std::uint64_t sy = y0; sy < y1; ++sy)
        for (std::uint64_t sx = x0; sx < x1; ++sx) {
          const std::uint64_t at = (sy * sw + sx) * 4;
          if (at + 3 >= src.size()) continue;
          for (int c = 0; c < 4; ++c) sum[c] += src[at + c];
          ++count;
        }
      if (count == 0) continue;
      for (int c = 0; c < 4; ++c) out[(y * dw + x) * 4 + c] = static_cast<std::uint8_t>(sum[c] / count);
    }
  }
  return out;
}

// The surface's top-left picture of `size` at the size scaled_size gives for max_edge, in I420
// in `buffers.picture`. Each pair of target rows is box-filtered into two BGRA rows kept behind
// the planes and converted at once, while they are still in the cache: the scaled picture is
// never held whole as BGRA. An unscaled picture is converted straight from the surface.
std::optional<I420View> fitted_i420(os::CaptureBuffers& buffers, std::pair<std::uint32_t, std::uint32_t> size,
                                    std::uint32_t max_edge) {
  const auto [w, h] = size;
  const auto [dw, dh] = scaled_size(w, h, max_edge);
  const os::CaptureSurface& surface = buffers.surface;
  const std::size_t stride = surface.stride(), planes = std::size_t{dw} * dh * 3 / 2;
  Bytes& out = buffers.picture;
  if (dw == w && dh == h) {
    if (out.size() < planes) out.resize(planes);
    bgra_to_i420(std::span(surface.pixels(), (std::size_t{h} - 1) * stride + std::size_t{w} * 4), w, h, stride,
                 std::span(out).first(planes));
    return I420View{std::span(out).first(planes), dw, dh};
  }
  auto scaler = BoxScaler::plan(w, h, dw, dh, ScaledLayout::bgra);
  if (!scaler) return std::nullopt;
  const std::size_t row = scaler->target_row_bytes();
  // Every byte of the planes is written before anyone reads it.
  if (out.size() < planes + 2 * row) out.resize(planes + 2 * row);
  std::uint8_t* const a = out.data() + planes;
  std::uint8_t* const b = a + row;
  for (std::uint32_t k = 0; k < dh / 2; ++k) {
    scaler->scale_row(2 * k, surface.pixels() + scaler->source_rows(2 * k).first * stride, stride, a);
    scaler->scale_row(2 * k + 1, surface.pixels() + scaler->source_rows(2 * k + 1).first * stride, stride, b);
    convert_row_pair(i420_row_pair(a, b, out.data(), dw, dh, k), dw);
  }
  return I420View{std::span(out).first(planes), dw, dh};
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> scaled_size(std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t max_edge) {
  const std::uint32_t longest = std::max(width, height) == 0 ? 1 : std::max(width, height);
  double w = width, h = height;
  if (max_edge != 0 && longest > max_edge) {
    const double s = static_cast<double>(max_edge) / longest;
    w = std::round(w * s);
    h = std::round(h * s);
  }
  return {even_side(w), even_side(h)};
}

std::optional<CapturedFrame> capture_window_scaled(std::string_view window_id, std::uint32_t max_edge) {
  os::CaptureBuffers buffers;
  return owned(capture_window_scaled(window_id, max_edge, buffers));
}

std::optional<CapturedFrame> capture_desktop_scaled(std::uint32_t max_edge) {
  os::CaptureBuffers buffers;
  return owned(capture_desktop_scaled(max_edge, buffers));
}

std::optional<os::CapturedView> capture_window_scaled(std::string_view window_id, std::uint32_t max_edge,
                                                      os::CaptureBuffers& buffers) {
  const auto window = shared_window(window_id);
  if (!window) return std::nullopt;
  return fitted(max_edge, [&](const os::CaptureSize& to) { return os::capture_window(*window, to, buffers); });
}

std::optional<os::CapturedView> capture_desktop_scaled(std::uint32_t max_edge, os::CaptureBuffers& buffers) {
  return fitted(max_edge, [&](const os::CaptureSize& to) { return os::capture_screen(to, buffers); });
}

std::optional<I420View> capture_window_i420(std::string_view window_id, std::uint32_t max_edge,
                                            os::CaptureBuffers& buffers) {
  const auto window = shared_window(window_id);
  if (!window) return std::nullopt;
  const auto size = os::capture_window_into(*window, buffers.surface);
  if (!size) return std::nullopt;
  return fitted_i420(buffers, *size, max_edge);
}

std::optional<I420View> capture_desktop_i420(std::uint32_t max_edge, os::CaptureBuffers& buffers) {
  const auto size = os::capture_screen_into(buffers.surface);
  if (!size) return std::nullopt;
  return fitted_i420(buffers, *size, max_edge);
}

Bytes downscale_bgra(std::span<const std::uint8_t> src, std::uint32_t src_width, std::uint32_t src_height,
                     std::uint32_t dst_width, std::uint32_t dst_height) {
  const std::uint64_t out_size = std::uint64_t{dst_width} * dst_height * 4;
  if (src_width == 0 || src_height == 0 || dst_width == 0 || dst_height == 0) return Bytes(out_size, 0);
  // The shared box filter has the same cells and the same truncating mean; it wants the whole
  // source, which a capture always delivers.
  if (src.size() / 4 >= std::uint64_t{src_width} * src_height) {
    auto out = box_scale_bgra(src, src_width, src_height, dst_width, dst_height);
    if (out.size() == out_size) return out;
  }
  return downscale_short(src, src_width, src_height, dst_width, dst_height, Bytes(out_size, 0));
}

std::vector<Bytes> split_annexb(std::span<const std::uint8_t> stream) {
  std::vector<Bytes> units;
  const std::size_t n = stream.size();
  if (n < 3) return units;
  std::optional<std::size_t> unit_start;  // just after the last start code
  auto emit = [&](std::size_t begin, std::size_t end) {
    if (end > begin) units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(begin),
                                        stream.begin() + static_cast<std::ptrdiff_t>(end));
  };
  std::size_t j = 0;
  while (j + 3 <= n) {
    const bool three = stream[j] == 0 && stream[j + 1] == 0 && stream[j + 2] == 1;
    const bool four = j + 4 <= n && stream[j] == 0 && stream[j + 1] == 0 && stream[j + 2] == 0 && stream[j + 3] == 1;
    if (!three && !four) {
      ++j;
      continue;
    }
    if (unit_start) {
      // A zero before a four-byte start code belongs to the start code, not to the unit.
      const std::size_t end = four && j > 0 && stream[j - 1] == 0 ? j - 1 : j;
      emit(*unit_start, std::max(end, *unit_start));
    }
    j += four ? 4 : 3;
    unit_start = j;
  }
  if (unit_start) emit(*unit_start, n);
  return units;
}

}  // namespace mw::mirror
