#include "mw/virtual_display/display_ring.hpp"

#include <algorithm>

namespace mw::virtual_display {

std::optional<std::filesystem::path> display_ring_path() { return vcam::ring_path(vcam::kDisplayRingName); }

std::optional<FrameRingReader> open_display_ring() {
  const auto path = display_ring_path();
  if (!path) return std::nullopt;
  return vcam::open_frame_ring_at(*path);
}

std::optional<RingFrame> read_display_frame(const FrameRingReader& reader) { return vcam::read_ring_frame(reader); }

void close_display_ring(std::optional<FrameRingReader>& reader) { reader.reset(); }

bool monitor_enum_proc(win::HMONITOR monitor, void* /*dc*/, win::RECT* /*rect*/, win::LPARAM data) {
  auto& search = *reinterpret_cast<MonitorSearch*>(data);
  win::MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!win::get_monitor_info(monitor, &info)) return true;
  const auto& r = info.rcMonitor;
  const std::int64_t width = std::max<std::int64_t>(0, std::int64_t{r.right} - r.left);
  const std::int64_t height = std::max<std::int64_t>(0, std::int64_t{r.bottom} - r.top);
  if (width != search.want_width || height != search.want_height) return true;
  search.found = true;
  search.left = r.left;
  search.top = r.top;
  search.width = static_cast<double>(width);
  search.height = static_cast<double>(height);
  return false;
}

MonitorSearch find_monitor(std::uint32_t width, std::uint32_t height) {
  MonitorSearch search;
  search.want_width = width;
  search.want_height = height;
  (void)win::enum_display_monitors(nullptr, nullptr, monitor_enum_proc, reinterpret_cast<win::LPARAM>(&search));
  return search;
}

}  // namespace mw::virtual_display
