#include "mw/win/framebuffer_window.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "controls_internal.hpp"
#include "machine.hpp"
#include "mw/win/clock.hpp"
#include "mw/win/controls.hpp"
#include "mw/win/handles.hpp"
#include "mw/win/paint.hpp"
#include "utf16.hpp"
#include "windowing_internal.hpp"

namespace mw::win {

struct FramebufferWindow::State {
  HWND window = nullptr;
  std::atomic<bool> open{true};
  std::atomic<bool> escape{false};
  std::atomic<std::uintptr_t> bitmap{0};  // the picture last presented (a DIB section)
  std::size_t bitmap_width = 0, bitmap_height = 0;
  std::optional<std::chrono::nanoseconds> interval;
  std::optional<std::int64_t> last_present_us;
};

namespace {

constexpr const char16_t* kClass = u"MwFramebufferWindow";

FramebufferWindow::State* state_of(HWND window) {
  return reinterpret_cast<FramebufferWindow::State*>(get_window_long_ptr(window, gwlp_userdata));
}

LRESULT framebuffer_proc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  auto* state = message == wm_create ? nullptr : state_of(window);
  switch (message) {
    case wm_keydown:
      if (state && w_param == vk_escape) state->escape = true;
      return 0;
    case wm_keyup:
      if (state && w_param == vk_escape) state->escape = false;
      return 0;
    case wm_close:
      if (state) state->open = false;
      (void)destroy_window(window);
      return 0;
    case wm_destroy:
      if (state) state->open = false;
      return 0;
    case wm_erasebkgnd: {
      RECT client{};
      if (!state || state->bitmap == 0 || !get_client_rect(window, &client)) return def_window_proc(window, message, w_param, l_param);
      PaintState::Op op;
      op.op = "bitmap";
      op.rect = client;
      op.bitmap = state->bitmap;
      detail::append_paint_op(reinterpret_cast<HDC>(w_param), std::move(op));
      return 1;
    }
    default:
      return def_window_proc(window, message, w_param, l_param);
  }
}

}  // namespace

FramebufferWindow::FramebufferWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}
FramebufferWindow::FramebufferWindow(FramebufferWindow&&) noexcept = default;
FramebufferWindow& FramebufferWindow::operator=(FramebufferWindow&&) noexcept = default;

FramebufferWindow::~FramebufferWindow() {
  if (!state_) return;
  if (state_->window && is_window(state_->window)) {
    (void)set_window_long_ptr(state_->window, gwlp_userdata, 0);
    (void)destroy_window(state_->window);
  }
  if (auto b = state_->bitmap.load()) (void)delete_object(reinterpret_cast<HGDIOBJ>(b));
}

std::expected<FramebufferWindow, std::string> FramebufferWindow::open(std::string_view title, std::size_t width,
                                                                      std::size_t height,
                                                                      const FramebufferOptions& options) {
  if (auto code = detail::enter_call("framebuffer_open"))
    return std::unexpected("the window could not be made (error " + std::to_string(*code) + ")");
  if (width == 0 || height == 0 || width > 16384 || height > 16384)
    return std::unexpected(std::string("the window size is out of range"));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = framebuffer_proc;
  wc.lpszClassName = kClass;
  (void)register_class_ex(&wc);  // a repeated registration fails harmlessly
  DWORD style = ws_visible;
  if (!options.borderless && options.title_bar) style |= ws_caption | ws_sysmenu;
  if (options.resizable) style |= ws_thickframe;
  const int frame_w = (style & ws_caption) == ws_caption ? 16 : 0;
  const int frame_h = (style & ws_caption) == ws_caption ? 39 : 0;
  const std::u16string wide = detail::utf8_to_utf16_lossy(title);
  auto state = std::make_unique<State>();
  const HWND window = create_window_ex(0, kClass, wide.c_str(), style, cw_usedefault, cw_usedefault,
                                       static_cast<int>(width) + frame_w, static_cast<int>(height) + frame_h,
                                       nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) return std::unexpected(std::string("the window could not be made"));
  (void)set_window_long_ptr(window, gwlp_userdata, reinterpret_cast<LONG_PTR>(state.get()));
  state->window = window;
  return FramebufferWindow(std::move(state));
}

void FramebufferWindow::limit_update_rate(std::optional<std::chrono::nanoseconds> interval) { state_->interval = interval; }

bool FramebufferWindow::is_open() const { return state_->open && is_window(state_->window); }

bool FramebufferWindow::is_escape_down() const { return state_->escape; }

HWND FramebufferWindow::native_handle() const { return state_->window; }

std::expected<void, std::string> FramebufferWindow::present(std::span<const std::uint32_t> pixels, std::size_t width,
                                                            std::size_t height) {
  auto m = detail::current_machine();
  (void)detail::dispatch_thread_messages(*m);
  if (!is_open()) return std::unexpected(std::string("the window is closed"));
  if (auto code = detail::enter_call("framebuffer_present"))
    return std::unexpected("the picture could not be shown (error " + std::to_string(*code) + ")");
  if (width == 0 || height == 0 || pixels.size() < width * height)
    return std::unexpected(std::string("the buffer is smaller than its size"));
  // The rest of the interval since the last presentation, on the stand-in clock.
  if (state_->interval && state_->last_present_us) {
    const auto now_us = stand_in_monotonic_ms() * 1000;
    const auto due_us = *state_->last_present_us + state_->interval->count() / 1000;
    if (due_us > now_us) sleep(static_cast<DWORD>((due_us - now_us + 999) / 1000));
  }
  state_->last_present_us = stand_in_monotonic_ms() * 1000;
  // The picture goes into a DIB section of its size, kept until the size changes.
  auto bitmap = reinterpret_cast<HBITMAP>(state_->bitmap.load());
  void* bits = nullptr;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), static_cast<LONG>(width), -static_cast<LONG>(height), 1, 32, bi_rgb, 0, 0, 0, 0, 0};
  if (!bitmap || state_->bitmap_width != width || state_->bitmap_height != height) {
    if (bitmap) (void)delete_object(reinterpret_cast<HGDIOBJ>(bitmap));
    bitmap = create_dib_section(nullptr, &info, dib_rgb_colors, &bits, NULL_HANDLE, 0);
    state_->bitmap = reinterpret_cast<std::uintptr_t>(bitmap);
    state_->bitmap_width = width;
    state_->bitmap_height = height;
  }
  if (!bitmap) return std::unexpected(std::string("no memory for the picture"));
  detail::copy_into_bitmap(*m, reinterpret_cast<std::uintptr_t>(bitmap), pixels.data(), width * height * 4);
  (void)invalidate_rect(state_->window, nullptr, false);
  (void)detail::dispatch_thread_messages(*m);
  return {};
}

}  // namespace mw::win
