// What a choice in the tray menu does, on the tray thread once the popup is gone: most rows
// become one TrayCommand for the main loop; rows that concern only the interface or a local
// preference act here; a share's rows become control lines for the link host.
#pragma once

#include <cstdint>
#include <string>

#include "features/tray_menu.hpp"
#include "features/tray_services.hpp"
#include "mw/app/output.hpp"
#include "mw/app/ui_state.hpp"
#include "mw/base/channel.hpp"

namespace mw::app {

// What the tray window keeps as its user data for the life of the tray thread.
struct TrayWindowContext {
  std::string title = "Myrtlewave";
  UiHandle ui;
  Sender<TrayCommand> commands;
  TrayServices services;
  LoopOutput output = console_output();
  void* icon = nullptr;
};

// Carries out the chosen row; 0 (dismissed) and unknown rows do nothing. The viewers and
// workspaces are those of the snapshot the menu was built from.
void dispatch_tray_choice(std::uint16_t id, const MenuSnapshot& snapshot, void* window, TrayWindowContext& context);

// The control line that switches a viewer's right to control this PC.
std::string format_viewer_decision(const ViewerEntry& viewer);

}  // namespace mw::app
