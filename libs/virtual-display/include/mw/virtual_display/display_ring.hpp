// The picture of the virtual monitor: the display ring the driver writes (the frame ring's
// format, read with the camera ring's reader and its torn-copy check), and where that monitor
// lies on the desktop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "mw/vcam/frame_ring.hpp"
#include "mw/win/display.hpp"

namespace mw::virtual_display {

using vcam::FrameRingReader;
using vcam::RingFrame;

// ProgramData / Myrtlewave / vdisplay-ring.bin; nothing when ProgramData names no folder.
std::optional<std::filesystem::path> display_ring_path();
std::optional<FrameRingReader> open_display_ring();
// The newest frame (sequence, width, height and width x height x 4 BGRA bytes), or none: a
// header that fails a check, a file too short for both buffers, no frame yet, or a copy the
// driver kept overwriting.
std::optional<RingFrame> read_display_frame(const FrameRingReader& reader);
// The same read in place, without the copy: `use(const vcam::RingFrameView&)` converts the
// picture straight from the mapping; see vcam::read_ring_frame_with.
template <class Use>
std::optional<vcam::FrameRingHeader> read_display_frame_with(const FrameRingReader& reader, Use&& use) {
  return vcam::read_ring_frame_with(reader, std::forward<Use>(use));
}
// Unmaps the view and closes the mapping and the file.
void close_display_ring(std::optional<FrameRingReader>& reader);

// What monitor_enum_proc fills: the first monitor of exactly the wanted size.
struct MonitorSearch {
  bool found = false;
  double left = 0, top = 0, width = 0, height = 0;
  std::uint32_t want_width = 0;
  std::uint32_t want_height = 0;
};
// EnumDisplayMonitors' callback; `data` is a MonitorSearch*.
bool monitor_enum_proc(win::HMONITOR monitor, void* dc, win::RECT* rect, win::LPARAM data);
// The desktop rectangle of the first monitor of that size.
MonitorSearch find_monitor(std::uint32_t width, std::uint32_t height);

}  // namespace mw::virtual_display
