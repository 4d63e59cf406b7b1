#include "mw/win/display.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "desktop_internal.hpp"
#include "display_internal.hpp"
#include "mw/win/environment.hpp"

namespace mw::win {
namespace detail {
namespace {

// The monitor an extended-display driver published, read again only when its file changed.
struct PublishedMonitor {
  std::mutex mutex;
  std::string path;
  timespec modified{};
  off_t size = -1;
  std::optional<std::pair<std::optional<POINT>, POINT>> value;  // origin (if given), size
};

std::optional<std::pair<std::optional<POINT>, POINT>> published_monitor() {
  static PublishedMonitor cache;
  const auto path = (stand_in_root() / "vdisplay-monitor.json").string();
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  std::lock_guard lock(cache.mutex);
  if (!exists) {
    cache.path.clear();
    cache.value.reset();
    return std::nullopt;
  }
  if (cache.path == path && cache.size == st.st_size && cache.modified.tv_sec == st.st_mtim.tv_sec &&
      cache.modified.tv_nsec == st.st_mtim.tv_nsec)
    return cache.value;
  cache.path = path;
  cache.size = st.st_size;
  cache.modified = st.st_mtim;
  cache.value.reset();
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  const LONG w = doc.value("width", LONG{0}), h = doc.value("height", LONG{0});
  if (w <= 0 || h <= 0) return std::nullopt;
  std::optional<POINT> origin;
  if (doc.contains("left") && doc.contains("top")) origin = POINT{doc.value("left", LONG{0}), doc.value("top", LONG{0})};
  cache.value = std::pair{origin, POINT{w, h}};
  return cache.value;
}

std::vector<DesktopState::Monitor> monitors_of(const DesktopState& d) {
  std::vector<DesktopState::Monitor> all = d.monitors;
  if (all.empty()) all.push_back(DesktopState::Monitor{d.screen, 96});
  if (auto published = published_monitor()) {
    LONG right = all.front().rect.right;
    for (const auto& m : all) right = std::max(right, m.rect.right);
    const POINT at = published->first.value_or(POINT{right, 0});
    all.push_back({RECT{at.x, at.y, at.x + published->second.x, at.y + published->second.y}, 96});
  }
  return all;
}

// The primary monitor: the one holding (0, 0), else the first.
DesktopState::Monitor primary_monitor(const DesktopState& d) {
  const auto all = monitors_of(d);
  for (const auto& m : all)
    if (m.rect.left <= 0 && 0 < m.rect.right && m.rect.top <= 0 && 0 < m.rect.bottom) return m;
  return all.front();
}

UINT system_dpi(const DesktopState& d) { return primary_monitor(d).dpi; }

LONG scaled(LONG v, UINT dpi) {
  return static_cast<LONG>(std::llround(static_cast<double>(v) * 96.0 / static_cast<double>(dpi)));
}

LONG unscaled(LONG v, UINT dpi) {
  return static_cast<LONG>(std::llround(static_cast<double>(v) * static_cast<double>(dpi) / 96.0));
}

}  // namespace

RECT physical_virtual_screen(const DesktopState& d) {
  const auto all = monitors_of(d);
  RECT box = all.front().rect;
  for (const auto& m : all) {
    box.left = std::min(box.left, m.rect.left);
    box.top = std::min(box.top, m.rect.top);
    box.right = std::max(box.right, m.rect.right);
    box.bottom = std::max(box.bottom, m.rect.bottom);
  }
  return box;
}

RECT reported_virtual_screen(const DesktopState& d) {
  const RECT box = physical_virtual_screen(d);
  if (d.per_monitor_aware) return box;
  const UINT dpi = system_dpi(d);
  return RECT{scaled(box.left, dpi), scaled(box.top, dpi), scaled(box.right, dpi),
              scaled(box.bottom, dpi)};
}

POINT keep_on_a_monitor(const DesktopState& d, POINT p) {
  POINT best = p;
  double best_distance = std::numeric_limits<double>::infinity();
  for (const auto& m : monitors_of(d)) {
    if (m.rect.right <= m.rect.left || m.rect.bottom <= m.rect.top) continue;
    const POINT q{std::clamp(p.x, m.rect.left, m.rect.right - 1),
                  std::clamp(p.y, m.rect.top, m.rect.bottom - 1)};
    const double distance = std::hypot(double(q.x) - p.x, double(q.y) - p.y);
    if (distance < best_distance) {
      best_distance = distance;
      best = q;
    }
  }
  return best;
}

POINT cursor_of(const DesktopState& d) {
  if (d.cursor) return *d.cursor;
  const RECT r = primary_monitor(d).rect;
  return POINT{r.left + (r.right - r.left) / 2, r.top + (r.bottom - r.top) / 2};
}

void move_cursor_by_input(DesktopState& d, DWORD flags, LONG dx, LONG dy) {
  if (!(flags & mouseeventf_move)) return;
  POINT p = cursor_of(d);
  if (flags & mouseeventf_absolute) {
    // Normalised 0..65535 over the virtual desk (with the virtualdesk bit) or the primary
    // monitor, in physical pixels.
    const RECT area = (flags & mouseeventf_virtualdesk) ? physical_virtual_screen(d)
                                                        : primary_monitor(d).rect;
    const auto along = [](LONG n, LONG lo, LONG hi) {
      const double span = std::max<double>(0.0, double(hi) - lo - 1.0);
      return static_cast<LONG>(lo + std::llround(double(std::clamp<LONG>(n, 0, 65535)) * span / 65535.0));
    };
    p = POINT{along(dx, area.left, area.right), along(dy, area.top, area.bottom)};
  } else {
    p = POINT{p.x + dx, p.y + dy};
  }
  d.cursor = keep_on_a_monitor(d, p);
}

}  // namespace detail

bool get_cursor_pos(POINT* point) {
  auto m = detail::current_machine();
  if (auto fault = detail::enter_call(*m, "get_cursor_pos")) {
    set_last_error(*fault);
    return false;
  }
  if (point == nullptr) {
    set_last_error(error_invalid_parameter);
    return false;
  }
  *point = detail::with_desktop(*m, [](DesktopState& d) {
    POINT p = detail::cursor_of(d);
    if (d.per_monitor_aware) return p;
    const UINT dpi = detail::system_dpi(d);
    return POINT{detail::scaled(p.x, dpi), detail::scaled(p.y, dpi)};
  });
  return true;
}

bool set_cursor_pos(int x, int y) {
  auto m = detail::current_machine();
  if (auto fault = detail::enter_call(*m, "set_cursor_pos")) {
    set_last_error(*fault);
    return false;
  }
  detail::with_desktop(*m, [&](DesktopState& d) {
    POINT p{x, y};
    if (!d.per_monitor_aware) {
      const UINT dpi = detail::system_dpi(d);
      p = POINT{detail::unscaled(x, dpi), detail::unscaled(y, dpi)};
    }
    d.cursor = detail::keep_on_a_monitor(d, p);
  });
  return true;
}

// Monitor handles are their place in the list plus one; the list may change between calls,
// so a handle past its end is one that has gone.
bool enum_display_monitors(void* dc, const RECT* clip, MONITORENUMPROC callback, LPARAM data) {
  auto m = detail::current_machine();
  if (auto fault = detail::enter_call(*m, "enum_display_monitors")) {
    set_last_error(*fault);
    return false;
  }
  if (dc != nullptr || clip != nullptr || callback == nullptr) {
    set_last_error(error_invalid_parameter);
    return false;
  }
  const auto all = detail::with_desktop(*m, [](DesktopState& d) { return detail::monitors_of(d); });
  for (std::size_t i = 0; i < all.size(); ++i) {
    RECT r = all[i].rect;
    if (!callback(reinterpret_cast<HMONITOR>(i + 1), nullptr, &r, data)) break;
  }
  return true;
}

bool get_monitor_info(HMONITOR monitor, MONITORINFO* info) {
  auto m = detail::current_machine();
  if (auto fault = detail::enter_call(*m, "get_monitor_info")) {
    set_last_error(*fault);
    return false;
  }
  if (info == nullptr || info->cbSize != sizeof(MONITORINFO)) {
    set_last_error(error_invalid_parameter);
    return false;
  }
  const auto index = reinterpret_cast<std::uintptr_t>(monitor);
  const auto found = detail::with_desktop(*m, [&](DesktopState& d) -> std::optional<std::pair<RECT, bool>> {
    const auto all = detail::monitors_of(d);
    if (index == 0 || index > all.size()) return std::nullopt;
    const RECT r = all[index - 1].rect;
    const RECT p = detail::primary_monitor(d).rect;
    return std::pair{r, r.left == p.left && r.top == p.top && r.right == p.right && r.bottom == p.bottom};
  });
  if (!found) {
    set_last_error(error_invalid_monitor_handle);
    return false;
  }
  info->rcMonitor = found->first;
  info->rcWork = found->first;
  info->dwFlags = found->second ? monitorinfof_primary : 0;
  return true;
}

bool set_process_dpi_awareness_context(DPI_AWARENESS_CONTEXT context) {
  auto m = detail::current_machine();
  if (auto fault = detail::enter_call(*m, "set_process_dpi_awareness_context")) {
    set_last_error(*fault);
    return false;
  }
  if (context != dpi_awareness_context_per_monitor_aware_v2) {
    set_last_error(error_invalid_parameter);
    return false;
  }
  const bool was = detail::with_desktop(*m, [](DesktopState& d) {
    return std::exchange(d.per_monitor_aware, true);
  });
  if (was) {
    set_last_error(error_access_denied);
    return false;
  }
  return true;
}

}  // namespace mw::win
