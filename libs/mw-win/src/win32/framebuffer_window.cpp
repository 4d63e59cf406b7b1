// The framebuffer window on Windows: a window of its own class that keeps the last picture and
// stretches it over its client area with StretchDIBits, both when it paints and when it is
// printed (WM_PRINTCLIENT, so PrintWindow captures it too). Presenting pumps the owning
// thread's messages, as the window has no other message loop.
#include "mw/win/framebuffer_window.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace mw::win {

struct FramebufferWindow::State {
  HWND window = nullptr;
  std::atomic<bool> open{true};
  std::atomic<bool> escape{false};
  std::vector<std::uint32_t> pixels;  // the picture last presented, rows top-down
  std::size_t width = 0, height = 0;
  std::optional<std::chrono::nanoseconds> interval;
  std::optional<std::chrono::steady_clock::time_point> last_present;
};

namespace {

constexpr const wchar_t* kClass = L"MwFramebufferWindow";
constexpr std::size_t kLargestSide = 16384;

FramebufferWindow::State* state_of(HWND window) {
  return reinterpret_cast<FramebufferWindow::State*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

void draw(const FramebufferWindow::State& state, HWND window, HDC dc) {
  RECT client{};
  if (!::GetClientRect(window, &client)) return;
  if (state.pixels.empty()) {
    ::FillRect(dc, &client, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
    return;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(state.width);
  info.bmiHeader.biHeight = -static_cast<LONG>(state.height);  // rows top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  ::SetStretchBltMode(dc, COLORONCOLOR);
  ::StretchDIBits(dc, 0, 0, client.right - client.left, client.bottom - client.top, 0, 0,
                  static_cast<int>(state.width), static_cast<int>(state.height), state.pixels.data(), &info,
                  DIB_RGB_COLORS, SRCCOPY);
}

LRESULT CALLBACK framebuffer_proc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l_param);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* state = state_of(window);
  switch (message) {
    case WM_KEYDOWN:
      if (state && w_param == VK_ESCAPE) state->escape = true;
      return 0;
    case WM_KEYUP:
      if (state && w_param == VK_ESCAPE) state->escape = false;
      return 0;
    case WM_CLOSE:
      if (state) state->open = false;
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      if (state) state->open = false;
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the picture covers the whole client area
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      if (HDC dc = ::BeginPaint(window, &paint)) {
        if (state) draw(*state, window, dc);
        ::EndPaint(window, &paint);
      }
      return 0;
    }
    case WM_PRINTCLIENT:
      if (state) draw(*state, window, reinterpret_cast<HDC>(w_param));
      return 0;
    default:
      return ::DefWindowProcW(window, message, w_param, l_param);
  }
}

// Dispatches what waits in the calling thread's queue. A quit request is put back for the
// thread's own loop to see.
void pump_messages() {
  MSG message{};
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

std::string with_error(const char* text) { return std::string(text) + " (error " + std::to_string(::GetLastError()) + ")"; }

}  // namespace

FramebufferWindow::FramebufferWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}
FramebufferWindow::FramebufferWindow(FramebufferWindow&&) noexcept = default;
FramebufferWindow& FramebufferWindow::operator=(FramebufferWindow&&) noexcept = default;

FramebufferWindow::~FramebufferWindow() {
  if (!state_ || !state_->window) return;
  if (::IsWindow(state_->window)) {
    // The window may outlive this call briefly on a foreign thread: it must not reach the state.
    ::SetWindowLongPtrW(state_->window, GWLP_USERDATA, 0);
    ::DestroyWindow(state_->window);
  }
}

std::expected<FramebufferWindow, std::string> FramebufferWindow::open(std::string_view title, std::size_t width,
                                                                      std::size_t height,
                                                                      const FramebufferOptions& options) {
  if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide)
    return std::unexpected(std::string("the window size is out of range"));
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  ::WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = framebuffer_proc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
  wc.lpszClassName = kClass;
  if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return std::unexpected(with_error("the window could not be made"));

  DWORD style = WS_VISIBLE;
  if (options.borderless || !options.title_bar) style |= WS_POPUP;
  else style |= WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  if (options.resizable && !options.borderless) style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
  const DWORD ex_style = options.topmost ? WS_EX_TOPMOST : 0;
  RECT frame{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  (void)::AdjustWindowRectEx(&frame, style, FALSE, ex_style);

  // The title as the window shows it: UTF-8 into UTF-16 (invalid bytes become U+FFFD).
  std::wstring text;
  if (!title.empty()) {
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, title.data(), static_cast<int>(title.size()), nullptr, 0);
    text.resize(static_cast<std::size_t>(std::max(units, 0)));
    if (units > 0)
      ::MultiByteToWideChar(CP_UTF8, 0, title.data(), static_cast<int>(title.size()), text.data(), units);
  }

  auto state = std::make_unique<State>();
  const HWND window = ::CreateWindowExW(ex_style, kClass, text.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                        frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                        instance, state.get());
  if (window == nullptr) return std::unexpected(with_error("the window could not be made"));
  state->window = window;
  return FramebufferWindow(std::move(state));
}

void FramebufferWindow::limit_update_rate(std::optional<std::chrono::nanoseconds> interval) { state_->interval = interval; }

bool FramebufferWindow::is_open() const { return state_->open && ::IsWindow(state_->window); }

bool FramebufferWindow::is_escape_down() const { return state_->escape; }

HWND FramebufferWindow::native_handle() const { return state_->window; }

std::expected<void, std::string> FramebufferWindow::present(std::span<const std::uint32_t> pixels, std::size_t width,
                                                            std::size_t height) {
  pump_messages();
  if (!is_open()) return std::unexpected(std::string("the window is closed"));
  if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide || pixels.size() < width * height)
    return std::unexpected(std::string("the buffer is smaller than its size"));
  // The rest of the interval since the last presentation.
  if (state_->interval && state_->last_present) {
    const auto due = *state_->last_present + *state_->interval;
    const auto now = std::chrono::steady_clock::now();
    if (due > now) std::this_thread::sleep_for(due - now);
  }
  state_->last_present = std::chrono::steady_clock::now();
  state_->pixels.assign(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(width * height));
  state_->width = width;
  state_->height = height;
  (void)::InvalidateRect(state_->window, nullptr, FALSE);
  if (!::UpdateWindow(state_->window)) return std::unexpected(with_error("the picture could not be shown"));
  pump_messages();
  return {};
}

}  // namespace mw::win
