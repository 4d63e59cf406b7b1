// The tray's popup menu: a snapshot of the UI state and a few process-wide values, turned into
// an ordered list of rows in the interface language, then into a popup that waits for the
// user's choice. Rebuilt from scratch at every opening.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/tray_services.hpp"
#include "mw/app/ui_state.hpp"
#include "mw/base/clock.hpp"

namespace mw::app {

enum class MenuItemKind : std::uint8_t { Header, Separator, Disabled, Item, Submenu, InfoRow };

struct TrayMenuItem {
  std::string text;
  std::uint16_t id = 0;
  MenuItemKind kind = MenuItemKind::Item;
  std::vector<TrayMenuItem> children;  // Submenu
  friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

struct MenuSnapshot {
  UiState ui;  // copied under one lock
  bool relay_on = false;
  std::optional<SpeakerStatus> speaker;  // none: unavailable
  bool camera_available = false;
  bool remote_control_active = false;
  bool keep_awake = false;
  std::vector<WorkspaceEntry> workspaces;
  bool show_app_hint = false;

  bool features_known() const { return ui.phone_features.has_value(); }
};

// Win32 menu flags.
inline constexpr std::uint32_t kMfString = 0x0;
inline constexpr std::uint32_t kMfGrayed = 0x1;
inline constexpr std::uint32_t kMfChecked = 0x8;
inline constexpr std::uint32_t kMfPopup = 0x10;
inline constexpr std::uint32_t kMfSeparator = 0x800;

// Rows after the status row, which the caller puts in front.
std::vector<TrayMenuItem> build_tray_menu(const MenuSnapshot& snapshot);
std::uint32_t menu_item_flags(std::uint16_t id, MenuItemKind kind, const MenuSnapshot& snapshot);

// The "can't find your phone" hint: 8 seconds after start, while no phone has ever reported.
bool show_app_hint(Clock::time_point started, Clock::time_point now, bool features_known, bool phone_connected_once);

// Whether the phone's remote control of this PC is still running at `now_ms`.
bool remote_control_active(std::uint64_t now_ms);

}  // namespace mw::app
