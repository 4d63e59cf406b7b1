#include "mw/os/windows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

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

namespace {

// Source rows read at once for a scaled capture: a band that stays in the cache between its
// copy out of the bitmap and the box filter.
constexpr std::size_t kScaleBandBytes = 256 * 1024;

std::pair<std::uint32_t, std::uint32_t> same_size(std::uint32_t width, std::uint32_t height) {
  return {width, height};
}

// The screen context, a memory context and a bitmap of width x height, released in reverse
// order whatever happened in between.
class CaptureTarget {
 public:
  CaptureTarget(int width, int height) : width_(width), height_(height) {
    screen_ = win::get_dc(nullptr);
    if (screen_ == nullptr) return;
    memory_ = win::create_compatible_dc(screen_);
    bitmap_ = win::create_compatible_bitmap(screen_, width, height);
    if (memory_ != nullptr && bitmap_ != nullptr) previous_ = win::select_object(memory_, bitmap_);
  }
  ~CaptureTarget() {
    if (previous_ != nullptr) win::select_object(memory_, previous_);
    if (bitmap_ != nullptr) win::delete_object(bitmap_);
    if (memory_ != nullptr) win::delete_dc(memory_);
    if (screen_ != nullptr) win::release_dc(nullptr, screen_);
  }
  CaptureTarget(const CaptureTarget&) = delete;
  CaptureTarget& operator=(const CaptureTarget&) = delete;

  bool ready() const { return screen_ != nullptr && memory_ != nullptr && bitmap_ != nullptr; }
  win::HDC screen() const { return screen_; }
  win::HDC memory() const { return memory_; }

  // The bitmap's pixels, top-down BGRx. Read through a band that stays in the cache and
  // appended, so that the picture's memory is written once rather than cleared first.
  std::optional<CapturedImage> read() const {
    CapturedImage image;
    image.width = static_cast<std::uint32_t>(width_);
    image.height = static_cast<std::uint32_t>(height_);
    const std::size_t row = static_cast<std::size_t>(width_) * 4;
    const std::uint64_t band_rows = std::max<std::uint64_t>(1, kScaleBandBytes / row);
    image.pixels.reserve(row * static_cast<std::size_t>(height_));
    mw::Bytes band(row * std::min<std::uint64_t>(band_rows, static_cast<std::uint64_t>(height_)));
    for (std::uint64_t first = 0; first < static_cast<std::uint64_t>(height_); first += band_rows) {
      const std::uint64_t count = std::min<std::uint64_t>(band_rows, static_cast<std::uint64_t>(height_) - first);
      if (!read_rows(first, count, band.data())) return std::nullopt;
      image.pixels.insert(image.pixels.end(), band.begin(), band.begin() + static_cast<std::ptrdiff_t>(count * row));
    }
    return image;
  }

  // Rows [first, first + count) of the bitmap, top-down BGRx, into `out`.
  bool read_rows(std::uint64_t first, std::uint64_t count, std::uint8_t* out) const {
    win::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(win::BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width_;
    info.bmiHeader.biHeight = -height_;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = win::bi_rgb;
    const int copied = win::get_di_bits(memory_, bitmap_, static_cast<win::UINT>(first),
                                        static_cast<win::UINT>(count), out, &info, win::dib_rgb_colors);
    return copied > 0 && static_cast<std::uint64_t>(copied) == count;
  }

  // The bitmap through `scaler`, read a band of source rows at a time into `band` (scratch,
  // kept by the caller): the full-size picture is never copied out, and each band is still in
  // the cache when the filter reads it. `row_out(y)` gives where target row y goes; rows come in
  // order. False when the bitmap could not be read.
  template <class RowOut>
  bool read_scaled(mw::BoxScaler& scaler, std::uint32_t to_height, mw::Bytes& band, RowOut&& row_out) const {
    const std::size_t src_row = scaler.source_row_bytes();
    const std::uint64_t band_rows = std::max<std::uint64_t>(1, kScaleBandBytes / src_row);
    for (std::uint32_t y = 0; y < to_height;) {
      // As many target rows as have their source rows inside one band (at least one).
      const std::uint64_t first = scaler.source_rows(y).first;
      std::uint64_t end = first;
      std::uint32_t next = y;
      for (; next < to_height; ++next) {
        const mw::SourceRows rows = scaler.source_rows(next);
        if (next > y && rows.first + rows.count - first > band_rows) break;
        end = rows.first + rows.count;
      }
      if (band.size() < (end - first) * src_row) band.resize((end - first) * src_row);
      if (!read_rows(first, end - first, band.data())) return false;
      for (; y < next; ++y) scaler.scale_row(y, band.data() + (scaler.source_rows(y).first - first) * src_row, row_out(y));
    }
    return true;
  }

  // The picture at the size `to` gives for the bitmap's: as it is, or box-filtered.
  std::optional<CapturedImage> read_fitted(const CaptureSize& to) const {
    const auto w = static_cast<std::uint32_t>(width_), h = static_cast<std::uint32_t>(height_);
    const auto [dw, dh] = to(w, h);
    if (dw == w && dh == h) return read();
    auto scaler = mw::BoxScaler::plan(w, h, dw, dh, mw::ScaledLayout::bgra);
    if (!scaler) return std::nullopt;
    const std::size_t dst_row = scaler->target_row_bytes();
    mw::Bytes band;
    mw::Bytes out;
    out.reserve(dst_row * dh);
    // Grown a row at a time just before the filter writes it: the picture is written once, not
    // cleared first.
    const bool read = read_scaled(*scaler, dh, band, [&](std::uint32_t) {
      out.resize(out.size() + dst_row);
      return out.data() + out.size() - dst_row;
    });
    if (!read) return std::nullopt;
    return CapturedImage{std::move(out), dw, dh};
  }

 private:
  int width_, height_;
  win::HDC screen_ = nullptr;
  win::HDC memory_ = nullptr;
  win::HBITMAP bitmap_ = nullptr;
  win::HGDIOBJ previous_ = nullptr;
};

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

}  // namespace

std::optional<CapturedImage> capture_window(win::HWND window) { return capture_window(window, same_size); }

std::optional<CapturedImage> capture_window(win::HWND window, const CaptureSize& to) {
  const auto size = capture_size(window);
  if (!size) return std::nullopt;
  CaptureTarget target(size->first, size->second);
  if (!target.ready()) return std::nullopt;
  // A window that does not print leaves the fresh bitmap as it was: still a picture.
  win::print_window(window, target.memory(), win::pw_renderfullcontent);
  return target.read_fitted(to);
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
  if (!to) return std::nullopt;
  auto scaler = mw::BoxScaler::plan(width, height, to->width, to->height, mw::ScaledLayout::rgb);
  if (!scaler) return std::nullopt;
  CaptureTarget target(size->first, size->second);
  if (!target.ready()) return std::nullopt;
  win::print_window(window, target.memory(), win::pw_renderfullcontent);
  // Every byte of the part of `rgb` used is written by the scaler before the encoder reads it,
  // and a short read of the bitmap gives no thumbnail, so nothing left from an earlier window
  // can reach this one's picture.
  const std::size_t dst_row = scaler->target_row_bytes();
  mw::Bytes& rgb = buffers.rgb;
  if (rgb.size() < dst_row * to->height) rgb.resize(dst_row * to->height);
  if (!target.read_scaled(*scaler, to->height, buffers.band,
                          [&](std::uint32_t y) { return rgb.data() + std::size_t{y} * dst_row; }))
    return std::nullopt;
  return encode_thumbnail_jpeg(std::span(rgb).first(dst_row * to->height), to->width, to->height);
}

std::optional<CapturedImage> capture_screen() { return capture_screen(same_size); }

std::optional<CapturedImage> capture_screen(const CaptureSize& to) {
  const int x = win::get_system_metrics(win::sm_xvirtualscreen);
  const int y = win::get_system_metrics(win::sm_yvirtualscreen);
  const int width = std::max(1, win::get_system_metrics(win::sm_cxvirtualscreen));
  const int height = std::max(1, win::get_system_metrics(win::sm_cyvirtualscreen));
  CaptureTarget target(width, height);
  if (!target.ready()) return std::nullopt;
  if (!win::bit_blt(target.memory(), 0, 0, width, height, target.screen(), x, y, win::srccopy))
    return std::nullopt;
  return target.read_fitted(to);
}

}  // namespace mw::os
