#include "mw/os/windows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <utility>

#include "mw/base/box_scale.hpp"
#include "mw/base/text.hpp"
#include "mw/win/gdi.hpp"
#include "mw/win/process.hpp"
#include "window_queries.hpp"

namespace mw::os {
namespace {

using detail::foreground_pid;
using detail::owner_of;
using detail::window_title;

namespace win = mw::win;

template <class T>
std::optional<T> parse_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

win::HWND as_hwnd(std::uint64_t handle) {
  return reinterpret_cast<win::HWND>(static_cast<std::uintptr_t>(handle));
}
std::uint64_t handle_of(win::HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

bool has_visible_title(std::string_view title) { return !mw::trim_white_space(title).empty(); }

struct ProcessHandle {
  win::HANDLE h = win::NULL_HANDLE;
  explicit ProcessHandle(win::HANDLE handle) : h(handle) {}
  ~ProcessHandle() {
    if (h != win::NULL_HANDLE) win::close_handle(h);
  }
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  explicit operator bool() const { return h != win::NULL_HANDLE; }
};

// ---- EnumWindows callbacks ----

bool collect_app_process_proc(win::HWND window, win::LPARAM param) {
  auto& list = *reinterpret_cast<std::vector<AppProcess>*>(param);
  const std::uint32_t pid = owner_of(window);
  if (pid == 0) return true;
  if (std::any_of(list.begin(), list.end(), [&](const AppProcess& p) { return p.pid == pid; }))
    return true;
  list.push_back({pid, process_display_name(pid).value_or(fmt::format("pid {}", pid))});
  return true;
}

struct TitledWindows {
  std::uint32_t own_pid = 0;
  std::vector<std::pair<std::uint32_t, win::HWND>> found;
};

bool collect_titled_window_proc(win::HWND window, win::LPARAM param) {
  auto& state = *reinterpret_cast<TitledWindows*>(param);
  if (!win::is_window_visible(window) || win::get_window_text_length(window) <= 0) return true;
  const std::uint32_t pid = owner_of(window);
  if (pid != 0 && pid != state.own_pid) state.found.emplace_back(pid, window);
  return true;
}

}  // namespace

// ---- ids ------------------------------------------------------------------------------------

std::optional<WindowId> parse_window_id(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto pid = parse_number<std::uint32_t>(text.substr(0, colon));
  auto handle = parse_number<std::uint64_t>(text.substr(colon + 1));
  if (!pid || !handle) return std::nullopt;
  return WindowId{*pid, *handle};
}

std::optional<std::uint32_t> parse_app_id(std::string_view text) {
  if (!text.starts_with("pid:")) return std::nullopt;
  return parse_number<std::uint32_t>(text.substr(4));
}

std::string window_id_text(std::uint32_t pid, std::uint64_t handle) {
  return fmt::format("{}:{}", pid, handle);
}

std::string app_id_text(std::uint32_t pid) { return fmt::format("pid:{}", pid); }

// ---- processes ------------------------------------------------------------------------------

std::optional<std::string> process_image_path(std::uint32_t pid) {
  ProcessHandle process(win::open_process(win::process_query_limited_information, false, pid));
  if (!process) return std::nullopt;
  char16_t buffer[260];
  win::DWORD size = 260;
  if (!win::query_full_process_image_name(process.h, 0, buffer, &size)) return std::nullopt;
  return mw::utf16_to_utf8_lossy(std::u16string_view(buffer, size));
}

std::optional<std::string> process_display_name(std::uint32_t pid) {
  auto path = process_image_path(pid);
  if (!path) return std::nullopt;
  std::string name = *path;
  if (const auto sep = name.find_last_of("\\/"); sep != std::string::npos) name.erase(0, sep + 1);
  while (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

std::vector<AppProcess> list_app_processes() {
  std::vector<AppProcess> list;
  win::enum_windows(collect_app_process_proc, reinterpret_cast<win::LPARAM>(&list));
  const std::uint32_t own = win::get_current_process_id();
  std::erase_if(list, [&](const AppProcess& p) { return p.pid == own; });
  return list;
}

std::optional<std::uint32_t> process_integrity_level(std::uint32_t pid) {
  ProcessHandle process(win::open_process(win::process_query_limited_information, false, pid));
  if (!process) return std::nullopt;
  win::HANDLE token_handle = win::NULL_HANDLE;
  if (!win::open_process_token(process.h, win::token_query, &token_handle)) return std::nullopt;
  ProcessHandle token(token_handle);
  win::DWORD size = 0;
  win::get_token_information(token.h, win::TokenInformationClass::TokenIntegrityLevel, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  // Aligned for the label's pointer at its start.
  std::vector<std::uint64_t> buffer((size + 7) / 8, 0);
  if (!win::get_token_information(token.h, win::TokenInformationClass::TokenIntegrityLevel,
                                  buffer.data(), size, &size))
    return std::nullopt;
  win::PSID sid = reinterpret_cast<win::TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
  const std::uint8_t count = *win::get_sid_sub_authority_count(sid);
  if (count == 0) return std::nullopt;
  return *win::get_sid_sub_authority(sid, count - 1u);
}

// ---- target windows -------------------------------------------------------------------------

std::optional<TargetWindowInfo> window_info(std::optional<std::string_view> id) {
  win::HWND window = nullptr;
  std::uint32_t owner = 0;
  if (id) {
    auto parsed = parse_window_id(*id);
    if (!parsed || parsed->handle == 0) return std::nullopt;
    window = as_hwnd(parsed->handle);
    owner = owner_of(window);
    if (owner == 0 || owner != parsed->pid) return std::nullopt;
  } else {
    window = win::get_foreground_window();
    if (window == nullptr) return std::nullopt;
    owner = owner_of(window);
  }
  if (owner == 0 || owner == win::get_current_process_id()) return std::nullopt;
  win::RECT r{};
  if (!win::get_window_rect(window, &r)) return std::nullopt;
  std::string title = window_title(window).value_or(std::string());
  TargetWindowInfo info;
  info.id = window_id_text(owner, handle_of(window));
  info.app_id = app_id_text(owner);
  info.app_name = process_display_name(owner).value_or(title);
  info.title = std::move(title);
  info.origin_x = r.left;
  info.origin_y = r.top;
  info.width = std::max<double>(0, static_cast<double>(r.right) - r.left);
  info.height = std::max<double>(0, static_cast<double>(r.bottom) - r.top);
  return info;
}

std::vector<AppWindowEntry> list_app_windows() {
  TitledWindows state;
  state.own_pid = win::get_current_process_id();
  const std::uint32_t fg = foreground_pid();
  win::enum_windows(collect_titled_window_proc, reinterpret_cast<win::LPARAM>(&state));
  std::vector<AppWindowEntry> out;
  for (const auto& p : list_app_processes()) {
    AppWindowEntry e;
    e.app_id = app_id_text(p.pid);
    e.name = p.name;
    for (const auto& [pid, window] : state.found) {
      if (pid == p.pid) {
        e.main_window_id = window_id_text(pid, handle_of(window));
        break;
      }
    }
    e.is_active = p.pid == fg;
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<std::string> resolve_share_target(std::string_view target) {
  if (target.size() >= 4 && target.starts_with("pid:")) {
    if (!parse_number<std::uint32_t>(target.substr(4))) return std::nullopt;
    // Only the canonical spelling can match: the list's ids are formatted afresh.
    for (auto& entry : list_app_windows())
      if (entry.app_id == target) return entry.main_window_id;
    return std::nullopt;
  }
  auto parsed = parse_window_id(target);
  if (!parsed || parsed->handle == 0) return std::nullopt;
  const std::uint32_t owner = owner_of(as_hwnd(parsed->handle));
  if (owner == 0 || owner != parsed->pid) return std::nullopt;
  return std::string(target);
}

std::expected<void, std::string> focus_window(std::string_view id) {
  auto parsed = parse_window_id(id);
  if (!parsed) return std::unexpected(fmt::format("bad window id {:?}", id));
  if (parsed->handle == 0) return std::unexpected(fmt::format("target window {} is gone", id));
  const win::HWND window = as_hwnd(parsed->handle);
  if (owner_of(window) != parsed->pid)
    return std::unexpected(fmt::format("target window {} was recycled", id));
  if (win::is_iconic(window)) win::show_window(window, win::sw_restore);
  if (win::get_foreground_window() == window) return {};
  win::set_foreground_window(window);
  if (win::get_foreground_window() == window) return {};
  // The foreground lock lets a thread change the foreground only while its input is attached
  // to the target's thread; attach for exactly one try.
  const win::DWORD target_thread = win::get_window_thread_process_id(window, nullptr);
  const win::DWORD own_thread = win::get_current_thread_id();
  if (target_thread != 0 && target_thread != own_thread) {
    win::attach_thread_input(own_thread, target_thread, true);
    win::set_foreground_window(window);
    win::attach_thread_input(own_thread, target_thread, false);
  }
  const win::HWND front = win::get_foreground_window();
  if (front == window) return {};
  return std::unexpected(
      fmt::format("input dropped: target hwnd={} front={}", parsed->handle, handle_of(front)));
}

TriState can_inject_into(std::string_view id) {
  auto parsed = parse_window_id(id);
  if (!parsed) return TriState::Undecided;
  win::DWORD target_session = 0, own_session = 0;
  if (!win::process_id_to_session_id(parsed->pid, &target_session) ||
      !win::process_id_to_session_id(win::get_current_process_id(), &own_session))
    return TriState::Undecided;
  if (target_session != own_session) return TriState::No;
  const auto target = process_integrity_level(parsed->pid);
  if (!target) return TriState::Undecided;
  const auto own = process_integrity_level(win::get_current_process_id());
  if (!own) return TriState::Undecided;
  return *target <= *own ? TriState::Yes : TriState::No;
}

// ---- the window list and capture ----------------------------------------------------------

bool collect_window_proc(win::HWND window, win::LPARAM param) {
  auto& state = *reinterpret_cast<WindowEnumState*>(param);
  if (!win::is_window_visible(window)) return true;
  auto title = window_title(window);
  if (!title || !has_visible_title(*title)) return true;
  const std::uint32_t pid = owner_of(window);
  if (pid == 0 || pid == state.own_pid) return true;
  win::RECT r{};
  if (!win::get_window_rect(window, &r)) return true;

  protocol::WindowInfo info;
  info.app_name = process_display_name(pid).value_or(*title);
  if (auto jpeg = capture_window_thumbnail(window, state.buffers)) {
    ++state.thumbnails;
    info.snapshot_jpeg = std::move(*jpeg);
  }
  info.id = window_id_text(pid, handle_of(window));
  info.app_id = app_id_text(pid);
  info.title = std::move(*title);
  info.is_active = pid == state.foreground_pid;
  info.width = std::max<double>(0, static_cast<double>(r.right) - r.left);
  info.height = std::max<double>(0, static_cast<double>(r.bottom) - r.top);
  state.list->windows.push_back(std::move(info));
  return true;
}

protocol::WindowList list_windows() {
  protocol::WindowList list;
  WindowEnumState state;
  state.list = &list;
  state.own_pid = win::get_current_process_id();
  state.foreground_pid = foreground_pid();
  win::enum_windows(collect_window_proc, reinterpret_cast<win::LPARAM>(&state));

  std::set<std::uint32_t> listed;
  for (const auto& w : list.windows)
    if (auto pid = parse_app_id(w.app_id)) listed.insert(*pid);
  for (const auto& p : list_app_processes()) {
    if (p.pid == state.own_pid || listed.contains(p.pid)) continue;
    protocol::WindowInfo info;
    info.id = fmt::format("{}:0", p.pid);
    info.app_id = app_id_text(p.pid);
    info.app_name = p.name;
    info.title = p.name;
    info.is_active = p.pid == state.foreground_pid;
    list.windows.push_back(std::move(info));
  }
  list.can_capture = state.thumbnails > 0;
  return list;
}

CaptureSurface::~CaptureSurface() { release(); }

CaptureSurface::CaptureSurface(CaptureSurface&& other) noexcept { *this = std::move(other); }

CaptureSurface& CaptureSurface::operator=(CaptureSurface&& other) noexcept {
  if (this != &other) {
    release();
    screen_ = std::exchange(other.screen_, nullptr);
    memory_ = std::exchange(other.memory_, nullptr);
    section_ = std::exchange(other.section_, nullptr);
    previous_ = std::exchange(other.previous_, nullptr);
    pixels_ = std::exchange(other.pixels_, nullptr);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
  }
  return *this;
}

// In reverse order of making, whatever was made.
void CaptureSurface::release() {
  if (previous_ != nullptr) win::select_object(memory_, previous_);
  if (section_ != nullptr) win::delete_object(section_);
  if (memory_ != nullptr) win::delete_dc(memory_);
  if (screen_ != nullptr) win::release_dc(nullptr, screen_);
  screen_ = memory_ = nullptr;
  section_ = nullptr;
  previous_ = nullptr;
  pixels_ = nullptr;
  width_ = height_ = 0;
}

bool CaptureSurface::reserve(int width, int height) {
  if (section_ != nullptr && width <= width_ && height <= height_) return true;
  const int w = std::max(width, width_), h = std::max(height, height_);
  if (screen_ == nullptr) {
    screen_ = win::get_dc(nullptr);
    if (screen_ == nullptr) return false;
    memory_ = win::create_compatible_dc(screen_);
    if (memory_ == nullptr) {
      release();
      return false;
    }
  }
  if (section_ != nullptr) {  // the smaller one goes before its successor is made
    win::select_object(memory_, std::exchange(previous_, nullptr));
    win::delete_object(std::exchange(section_, nullptr));
    pixels_ = nullptr;
  }
  win::BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(win::BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = win::bi_rgb;
  void* bits = nullptr;
  section_ = win::create_dib_section(screen_, &info, win::dib_rgb_colors, &bits, win::NULL_HANDLE, 0);
  if (section_ != nullptr) previous_ = win::select_object(memory_, section_);
  if (section_ == nullptr || bits == nullptr || previous_ == nullptr) {
    release();
    return false;
  }
  pixels_ = static_cast<std::uint8_t*>(bits);
  width_ = w;
  height_ = h;
  return true;
}

namespace {

std::pair<std::uint32_t, std::uint32_t> same_size(std::uint32_t width, std::uint32_t height) {
  return {width, height};
}

// The window's rectangle as a capture size, when it has one.
std::optional<std::pair<int, int>> capture_size(win::HWND window) {
  win::RECT r{};
  if (!win::get_window_rect(window, &r)) return std::nullopt;
  const std::int64_t width = std::int64_t{r.right} - r.left, height = std::int64_t{r.bottom} - r.top;
  if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() ||
      height > std::numeric_limits<int>::max())
    return std::nullopt;
  return std::pair{static_cast<int>(width), static_cast<int>(height)};
}

// The window's picture in the surface's top-left width x height. A window that does not print
// gives a blank picture, as a fresh bitmap would: never what an earlier capture left there.
bool print_into(CaptureSurface& surface, win::HWND window, int width, int height) {
  if (!surface.reserve(width, height)) return false;
  const bool printed = win::print_window(window, surface.memory(), win::pw_renderfullcontent);
  win::gdi_flush();
  if (!printed)
    for (std::size_t r = 0; r < static_cast<std::size_t>(height); ++r)
      std::fill_n(surface.pixels() + r * surface.stride(), static_cast<std::size_t>(width) * 4, std::uint8_t{0});
  return true;
}

// The virtual screen in the surface's top-left corner; its size, or absent.
std::optional<std::pair<int, int>> blit_screen_into(CaptureSurface& surface) {
  const int x = win::get_system_metrics(win::sm_xvirtualscreen);
  const int y = win::get_system_metrics(win::sm_yvirtualscreen);
  const int width = std::max(1, win::get_system_metrics(win::sm_cxvirtualscreen));
  const int height = std::max(1, win::get_system_metrics(win::sm_cyvirtualscreen));
  if (!surface.reserve(width, height)) return std::nullopt;
  if (!win::bit_blt(surface.memory(), 0, 0, width, height, surface.screen(), x, y, win::srccopy))
    return std::nullopt;
  win::gdi_flush();
  return std::pair{width, height};
}

// Target rows of `scaler` from the surface's top-left picture, in order; `row_out(y)` gives
// where target row y goes.
template <class RowOut>
void scale_from(const CaptureSurface& surface, mw::BoxScaler& scaler, std::uint32_t to_height, RowOut&& row_out) {
  const std::size_t stride = surface.stride();
  for (std::uint32_t y = 0; y < to_height; ++y)
    scaler.scale_row(y, surface.pixels() + scaler.source_rows(y).first * stride, stride, row_out(y));
}

// The surface's top-left width x height picture at the size `to` gives for it, in `buffers`.
std::optional<CapturedView> fitted_view(CaptureBuffers& buffers, int width, int height, const CaptureSize& to) {
  const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
  const auto [dw, dh] = to(w, h);
  const CaptureSurface& surface = buffers.surface;
  const std::size_t row = std::size_t{w} * 4;
  mw::Bytes& picture = buffers.picture;
  if (dw == w && dh == h) {
    if (surface.stride() == row) return CapturedView{std::span(surface.pixels(), row * h), w, h};
    if (picture.size() < row * h) picture.resize(row * h);
    for (std::size_t r = 0; r < h; ++r)
      std::copy_n(surface.pixels() + r * surface.stride(), row, picture.data() + r * row);
    return CapturedView{std::span(picture).first(row * h), w, h};
  }
  auto scaler = mw::BoxScaler::plan(w, h, dw, dh, mw::ScaledLayout::bgra);
  if (!scaler) return std::nullopt;
  const std::size_t dst_row = scaler->target_row_bytes();
  // Every byte of the part used is written by the scaler before anyone reads it.
  if (picture.size() < dst_row * dh) picture.resize(dst_row * dh);
  scale_from(surface, *scaler, dh, [&](std::uint32_t y) { return picture.data() + std::size_t{y} * dst_row; });
  return CapturedView{std::span(picture).first(dst_row * dh), dw, dh};
}

std::optional<CapturedImage> owned(std::optional<CapturedView> view) {
  if (!view) return std::nullopt;
  return CapturedImage{mw::Bytes(view->pixels.begin(), view->pixels.end()), view->width, view->height};
}

}  // namespace

std::optional<CapturedImage> capture_window(win::HWND window) { return capture_window(window, same_size); }

std::optional<CapturedImage> capture_window(win::HWND window, const CaptureSize& to) {
  CaptureBuffers buffers;
  return owned(capture_window(window, to, buffers));
}

std::optional<CapturedView> capture_window(win::HWND window, const CaptureSize& to, CaptureBuffers& buffers) {
  const auto size = capture_window_into(window, buffers.surface);
  if (!size) return std::nullopt;
  return fitted_view(buffers, static_cast<int>(size->first), static_cast<int>(size->second), to);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> capture_window_into(win::HWND window, CaptureSurface& surface) {
  const auto size = capture_size(window);
  if (!size || !print_into(surface, window, size->first, size->second)) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(size->first), static_cast<std::uint32_t>(size->second)};
}

std::optional<mw::Bytes> capture_window_thumbnail(win::HWND window) {
  ThumbnailBuffers buffers;
  return capture_window_thumbnail(window, buffers);
}

std::optional<mw::Bytes> capture_window_thumbnail(win::HWND window, ThumbnailBuffers& buffers) {
  const auto size = capture_size(window);
  if (!size) return std::nullopt;
  const auto width = static_cast<std::uint32_t>(size->first), height = static_cast<std::uint32_t>(size->second);
  const auto to = thumbnail_size(width, height, kThumbnailEdgeLimit);
  if (!to || !print_into(buffers.surface, window, size->first, size->second)) return std::nullopt;
  return buffers.encoder.encode(buffers.surface.pixels(), buffers.surface.stride(), width, height, *to);
}

std::optional<CapturedImage> capture_screen() { return capture_screen(same_size); }

std::optional<CapturedImage> capture_screen(const CaptureSize& to) {
  CaptureBuffers buffers;
  return owned(capture_screen(to, buffers));
}

std::optional<CapturedView> capture_screen(const CaptureSize& to, CaptureBuffers& buffers) {
  const auto size = blit_screen_into(buffers.surface);
  if (!size) return std::nullopt;
  return fitted_view(buffers, size->first, size->second, to);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> capture_screen_into(CaptureSurface& surface) {
  const auto size = blit_screen_into(surface);
  if (!size) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(size->first), static_cast<std::uint32_t>(size->second)};
}

}  // namespace mw::os
