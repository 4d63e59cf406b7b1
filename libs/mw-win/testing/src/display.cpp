#include "mw/win/testing/display.hpp"

#include "desktop_internal.hpp"
#include "display_internal.hpp"
#include "mw/win/environment.hpp"

namespace mw::win::testing {

void set_monitors(const std::vector<Monitor>& monitors) {
  detail::with_desktop(*detail::current_machine(), [&](DesktopState& d) {
    d.monitors.clear();
    for (const auto& m : monitors) d.monitors.push_back({m.rect, m.dpi});
    if (d.cursor) d.cursor = detail::keep_on_a_monitor(d, *d.cursor);
  });
}

POINT cursor_position() {
  return detail::with_desktop(*detail::current_machine(),
                              [](DesktopState& d) { return detail::cursor_of(d); });
}

void place_cursor(POINT physical) {
  detail::with_desktop(*detail::current_machine(), [&](DesktopState& d) {
    d.cursor = detail::keep_on_a_monitor(d, physical);
  });
}

bool per_monitor_aware() {
  return detail::with_desktop(*detail::current_machine(),
                              [](DesktopState& d) { return d.per_monitor_aware; });
}

void use_virtual_clock(std::uint64_t file_time) {
  detail::current_machine()->clock.with([&](ClockState& c) {
    c.is_virtual = true;
    c.file_time = file_time;
  });
}

void advance_virtual_clock(std::uint64_t hundred_nanoseconds) {
  detail::current_machine()->clock.with([&](ClockState& c) { c.file_time += hundred_nanoseconds; });
}

}  // namespace mw::win::testing

namespace mw::win::testing {
std::filesystem::path published_monitor_file() { return stand_in_root() / "vdisplay-monitor.json"; }
}  // namespace mw::win::testing
