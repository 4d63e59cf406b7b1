// Internal: what the desktop's calls, its drawing and its test hooks share.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine.hpp"
#include "mw/win/desktop.hpp"

namespace mw::win::detail {

// The variable that tells a program started through the "runas" verb that it runs elevated.
inline constexpr const char* kElevatedVariable = "MW_WIN_ELEVATED";
// GetCurrentProcess's pseudo handle.
inline constexpr HANDLE kCurrentProcess = invalid_handle_value;

// This process's integrity level when no fixture says otherwise: high as root or when started
// elevated, medium else.
DWORD own_integrity();
// The level this process's token reports (own_integrity, or what a fixture or test set).
DWORD own_token_integrity();

// Reads desktop.json from the stand-in root into a desktop not loaded yet (once per machine)
// and places this process on it.
void ensure_desktop_loaded(DesktopState& desktop);

// Fills `desktop` from a fixture's text; false (with a reason) when it is not a desktop.
bool load_desktop_fixture(DesktopState& desktop, std::string_view text, std::string* error);

template <class F>
auto with_desktop(Machine& machine, F&& f) {
  return machine.desktop.with([&](DesktopState& d) {
    ensure_desktop_loaded(d);
    return f(d);
  });
}

DesktopState::Window* find_window(DesktopState& desktop, std::uintptr_t handle);
DesktopState::Process* find_process(DesktopState& desktop, DWORD pid);

// The thread id a simulated process's windows report as their creator.
DWORD window_thread_of(DWORD pid);

// The rectangle GetWindowRect reports (Windows parks minimised windows far off-screen).
RECT reported_rect(const DesktopState::Window& window);

// The stand-in's wall clock (real, or a test's virtual one) in µs since 1970.
std::int64_t wall_clock_micros();

// The size of a window's picture: its rectangle's, at most 16384 on each edge. Whoever reads
// the picture takes its rows at this width, never the rectangle's.
struct PictureSize {
  int width = 0;
  int height = 0;
};
PictureSize picture_size(const DesktopState::Window& window);

// The window's picture at `picture_size`, drawn on first need (and again when its frame stamp
// has stepped, each step logged as a "frame_stamp" line).
std::shared_ptr<const std::vector<std::uint8_t>> window_picture(DesktopState& desktop,
                                                                DesktopState::Window& window);

// Records a call that changed the desktop, in the machine's record and the shared log.
void record_desktop_call(DesktopState& desktop, std::string_view call, std::uintptr_t window,
                         std::int64_t value);

// TerminateProcess for a child started by create_process: nullopt when `process` is not one
// (then it is the simulated desktop's), else the call's result.
std::optional<bool> terminate_child_process(HANDLE process, UINT exit_code);

}  // namespace mw::win::detail
