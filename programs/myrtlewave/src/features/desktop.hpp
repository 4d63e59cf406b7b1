// The phone's requests that act on this computer's desktop: its lists of running apps, windows
// and installed apps, the clipboard both ways, rewriting the selected text, system commands,
// and bringing an app to the front or quitting it.
//
// Listing blocks on the desktop for long enough to stall the loop, so each list is made and
// sent by a short-lived thread of its own that takes what it needs by value.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "mw/app/app_context.hpp"
#include "mw/net/network.hpp"
#include "mw/protocol/system_messages.hpp"

namespace mw::app {

// The phone-list workers: each sends its one frame and ends; never joined.
void start_app_list_worker(net::NetworkHandle network, bool with_icons);
void start_window_list_worker(net::NetworkHandle network);
void start_installed_apps_worker(net::NetworkHandle network);
// After a launch: waits for the new app's window to show before it sends the window list.
void start_window_list_refresh_worker(net::NetworkHandle network, LoopOutput output);

// The console's "clipboard" and the tray's "send clipboard": this PC's clipboard text to the
// phone, or a line saying there is none.
void send_clipboard_to_phone(AppContext& app);

// The command's display name in the interface's language.
std::string_view phone_action_label(protocol::SystemCommandKind command);

struct DesktopFeature {
  // Set once the phone asked for the window list; from then on launches and quits resend it.
  std::atomic<bool> window_list_wanted{false};
  // Notes for the tray's statistics, which take them after each request: texts that need the
  // user's attention (each once), and the system commands this computer refused, in order.
  std::vector<std::string> attention;
  std::vector<std::string> refused_actions;

  // Events. `locked` is the loop's: the Windows session is locked.
  void on(AppContext& app, const net::event::AppListRequested& e);
  void on(AppContext& app, const net::event::WindowListRequested& e);
  void on(AppContext& app, const net::event::InstalledAppsRequested& e);
  void on(AppContext& app, const net::event::Clipboard& e);
  void on(AppContext& app, const net::event::ClipboardRequested& e);
  void on(AppContext& app, const net::event::TextCommand& e, bool locked);
  void on(AppContext& app, const net::event::SystemCommand& e, bool locked);
  void on(AppContext& app, const net::event::ActivateApp& e, bool locked);
  void on(AppContext& app, const net::event::QuitApp& e, bool locked);
};

}  // namespace mw::app
