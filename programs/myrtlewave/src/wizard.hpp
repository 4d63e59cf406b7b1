// The setup wizard: six steps that check what the PC needs for the phone to act as its camera,
// microphone, trackpad and keyboard, with one action where something is missing. Its state
// outlives the window; the window lives on the tray thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "control_layout.hpp"
#include "mw/app/camera_install.hpp"
#include "mw/app/ui_state.hpp"

namespace mw::app {

inline constexpr int kWizardSteps = 6;

struct WizardReadiness {
  bool camera_missing = true;
  bool cable_missing = true;
  bool autostart = false;
  std::uint8_t integrity = 1;  // 0 elevated, 1 medium (or unreadable), 2 low
  friend bool operator==(const WizardReadiness&, const WizardReadiness&) = default;
};

// (Chinese, English): the result an action leaves under the body.
using WizardResult = std::pair<std::string, std::string>;

// What the wizard reaches outside itself; tests replace it.
struct WizardServices {
  std::function<WizardReadiness()> readiness;
  CameraInstallServices camera;
  // ShellExecuteW "open" of a page; above 32: opened.
  std::function<std::intptr_t(const std::string& url)> open_page;
  std::string cable_page;
};
WizardServices system_wizard_services();

// The window's title, and its children for one step in a client area of width × height.
std::string wizard_window_title(bool chinese);
std::vector<ControlSpec> wizard_controls(int step, const WizardReadiness& readiness,
                                         const std::optional<WizardResult>& result, int width, int height,
                                         bool chinese);
// The text colour of a static child (the divider, 9, is painted in `border` on `border`).
Tone wizard_text_tone(int id);

// The action button of `step`: the microphone step opens the cable's download page, every
// other step registers the camera (elevating when needed). None: nothing to show.
std::optional<WizardResult> wizard_step_action(int step, const WizardServices& services);

// The window, on the tray thread: opens the wizard at step 0 with a fresh state, or raises the
// open one on its current step.
void show_wizard();
// The step the state holds; 0 before the wizard was first opened.
int wizard_current_step();
// Tests: the services the window reaches (none: this build's).
void set_wizard_services(std::optional<WizardServices> services);

// The first-run marker: APPDATA/Myrtlewave/wizard-seen; none without APPDATA.
std::optional<std::filesystem::path> wizard_marker_path();
// Offers the wizard once: writes the marker, waits up to about a second for the tray window
// and posts it WM_APP+3. False when nothing was posted.
bool first_run_wizard(const TrayWindowCell& cell);

}  // namespace mw::app
