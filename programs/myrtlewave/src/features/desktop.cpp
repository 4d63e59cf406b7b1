#include "features/desktop.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "mw/app/language.hpp"
#include "mw/app/log_file.hpp"
#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"
#include "mw/os/apps.hpp"
#include "mw/os/clipboard.hpp"
#include "mw/os/system_commands.hpp"
#include "mw/os/windows.hpp"
#include "mw/protocol/apps_messages.hpp"
#include "mw/protocol/transfer_messages.hpp"
#include "mw/protocol/wire.hpp"

namespace mw::app {

using protocol::SystemCommandKind;

namespace {

// A new app takes a moment to open its window: up to 24 looks, 250 ms apart.
constexpr int kRefreshAttempts = 24;
constexpr std::chrono::milliseconds kRefreshPause{250};

void spawn_worker(std::function<void()> body) {
  try {
    spawn_guarded(std::move(body)).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

// The name the phone used for the command.
template <typename E>
std::string_view wire_name(E value) {
  for (const auto& [item, text] : json::EnumTexts<E>::items)
    if (item == value) return text;
  return {};
}

// Whether switching or quitting apps (`action`) must not happen now, saying why.
bool app_action_refused(AppContext& app, bool locked, std::string_view action) {
  if (locked) {
    app.output.out(fmt::format("  app {} ignored: the computer is locked", action));
    return true;
  }
  if (app.options.no_input) {
    app.output.out(fmt::format("  app {} ignored (--no-input)", action));
    return true;
  }
  return false;
}

}  // namespace

void start_app_list_worker(net::NetworkHandle network, bool with_icons) {
  spawn_worker([network = std::move(network), with_icons] {
    const protocol::AppList list{os::list_running_apps(with_icons)};
    net::send_to_phone(network, protocol::encode_app_list(list));
  });
}

void start_window_list_worker(net::NetworkHandle network) {
  spawn_worker([network = std::move(network)] {
    net::send_to_phone(network, protocol::encode_window_list(os::list_windows()));
  });
}

void start_installed_apps_worker(net::NetworkHandle network) {
  spawn_worker([network = std::move(network)] {
    const protocol::InstalledApps apps{os::list_installed_apps()};
    net::send_to_phone(network, protocol::encode_installed_apps(apps));
  });
}

void start_window_list_refresh_worker(net::NetworkHandle network, LoopOutput output) {
  spawn_worker([network = std::move(network), output = std::move(output)] {
    for (int attempt = 0; attempt < kRefreshAttempts; ++attempt) {
      std::this_thread::sleep_for(kRefreshPause);
      const protocol::WindowList list = os::list_windows();
      if (list.windows.empty()) continue;
      net::send_to_phone(network, protocol::encode_window_list(list));
      output.out(fmt::format("  window list refreshed after launch ({} windows)", list.windows.size()));
      return;
    }
    // One last look after six seconds; the phone hears of it without a console line.
    const protocol::WindowList list = os::list_windows();
    if (!list.windows.empty()) net::send_to_phone(network, protocol::encode_window_list(list));
  });
}

std::string_view phone_action_label(SystemCommandKind command) {
  switch (command) {
    case SystemCommandKind::VolumeUp: return pick_text("Volume up", "调高音量");
    case SystemCommandKind::VolumeDown: return pick_text("Volume down", "调低音量");
    case SystemCommandKind::VolumeMute: return pick_text("Mute", "静音");
    case SystemCommandKind::BrightnessUp: return pick_text("Brightness up", "调亮屏幕");
    case SystemCommandKind::BrightnessDown: return pick_text("Brightness down", "调暗屏幕");
    case SystemCommandKind::MediaPlayPause: return pick_text("Play/pause", "播放/暂停");
    case SystemCommandKind::MediaNext: return pick_text("Next track", "下一首");
    case SystemCommandKind::MediaPrevious: return pick_text("Previous track", "上一首");
    case SystemCommandKind::LaunchApp: return pick_text("Open app", "打开应用");
    case SystemCommandKind::OpenUrl: return pick_text("Open link", "打开链接");
    case SystemCommandKind::ShowDesktop: return pick_text("Show desktop", "显示桌面");
    case SystemCommandKind::LookUp: return pick_text("Look up", "查词");
    case SystemCommandKind::NotificationCenter: return pick_text("Notification Center", "通知中心");
  }
  return {};
}

void DesktopFeature::on(AppContext& app, const net::event::AppListRequested&) {
  start_app_list_worker(app.network, true);
}

void DesktopFeature::on(AppContext& app, const net::event::WindowListRequested&) {
  window_list_wanted = true;
  start_window_list_worker(app.network);
}

void DesktopFeature::on(AppContext& app, const net::event::InstalledAppsRequested&) {
  start_installed_apps_worker(app.network);
}

void DesktopFeature::on(AppContext& app, const net::event::Clipboard& e) {
  const std::string& text = e.clipboard.text;
  if (!os::set_clipboard_text(text)) return;
  app.output.out(fmt::format("  clipboard: received {} chars from iPhone", count_code_points(text)));
}

void send_clipboard_to_phone(AppContext& app) {
  const std::optional<std::string> text = os::get_clipboard_text();
  if (!text || text->empty()) {
    app.output.out(fmt::format("  {}", pick_text("clipboard is empty or not text", "剪贴板为空或不是文本")));
    return;
  }
  // The clipboard's text is always valid UTF-8, which the encoder always takes: nothing to
  // report as a failed send.
  net::send_to_phone(app.network, protocol::encode_clipboard(protocol::FrameKind::ClipboardSet, *text));
  app.output.out(fmt::format("  → {} ({} {})", pick_text("sent clipboard to iPhone", "剪贴板已发到 iPhone"),
                             count_code_points(*text), pick_text("chars", "字符")));
}

void DesktopFeature::on(AppContext& app, const net::event::ClipboardRequested&) {
  // Our encoder takes any valid UTF-8, which the clipboard's text always is: it cannot fail.
  const std::string text = os::get_clipboard_text().value_or(std::string());
  net::send_to_phone(app.network, protocol::encode_clipboard(protocol::FrameKind::ClipboardSnapshot, text));
  app.output.out(fmt::format("  clipboard request answered ({} chars)", count_code_points(text)));
}

void DesktopFeature::on(AppContext& app, const net::event::TextCommand& e, bool locked) {
  if (locked) {
    app.output.out(fmt::format("  {}", pick_text("computer locked: text command ignored", "电脑已锁屏：文本命令未执行")));
    return;
  }
  const auto rewritten = os::transform_selection(e.command);
  if (!rewritten) {
    app.output.out("  text command: nothing selected");
    return;
  }
  const std::size_t chars =
      std::max(count_code_points(rewritten->first), count_code_points(rewritten->second));
  app.output.out(fmt::format("  text command {}: {} chars rewritten", wire_name(e.command), chars));
}

void DesktopFeature::on(AppContext& app, const net::event::SystemCommand& e, bool locked) {
  const protocol::SystemCommand& command = e.command;
  bool ok = false;
  if (locked) {
    app.output.out(
        fmt::format("  {}", pick_text("computer locked: system command ignored", "电脑已锁屏：系统命令未执行")));
  } else {
    ok = os::run_system_command(command);
    if (ok && command.command == SystemCommandKind::LaunchApp && window_list_wanted)
      start_window_list_refresh_worker(app.network, app.output);
    if (!ok && (command.command == SystemCommandKind::LaunchApp || command.command == SystemCommandKind::OpenUrl)) {
      // The tray lists the text as the phone gave it; the console line is escaped.
      const std::string_view opening = pick_text("Could not open: ", "打不开：");
      const std::string argument = command.argument.value_or(std::string());
      app.output.out(fmt::format("  {}{}", opening, escape_for_log(argument)));
      std::string text = fmt::format("{}{}", opening, argument);
      if (std::ranges::find(attention, text) == attention.end()) attention.push_back(std::move(text));
    } else if (!ok) {
      const std::string_view label = phone_action_label(command.command);
      const std::string text =
          chinese_ui() ? fmt::format("这个命令这台电脑做不到：{}。音量、媒体播放键、以及「显示桌面」都可以用。", label)
                       : fmt::format("This computer cannot do: {}. Volume, the media keys and Show desktop all work.",
                                     label);
      app.output.out(fmt::format("  {}", text));
      refused_actions.emplace_back(label);
    }
  }
  send_command_result(app, command.request_id, ok);
}

void DesktopFeature::on(AppContext& app, const net::event::ActivateApp& e, bool locked) {
  const protocol::ActivateApp& request = e.app;
  const std::string id = escape_for_log(request.id);
  app.output.out(fmt::format("  app switch requested: {}", id));
  bool ok = false;
  if (!app_action_refused(app, locked, "switch")) {
    const std::optional<std::string_view> title =
        request.window_title ? std::optional<std::string_view>(*request.window_title) : std::nullopt;
    ok = os::activate_app(request.id, title);
    if (ok) {
      app.output.out(fmt::format("  activated app {}", id));
      start_app_list_worker(app.network, false);
    } else {
      app.output.out(fmt::format("  app switch failed: {}", id));
    }
  }
  send_command_result(app, request.request_id, ok);
}

void DesktopFeature::on(AppContext& app, const net::event::QuitApp& e, bool locked) {
  const protocol::QuitApp& request = e.app;
  const std::string id = escape_for_log(request.id);
  bool ok = false;
  if (!app_action_refused(app, locked, "quit")) {
    ok = os::quit_app(request.id, request.force);
    if (ok) {
      app.output.out(fmt::format("  quit app {}", id));
      start_app_list_worker(app.network, false);
      if (window_list_wanted) start_window_list_worker(app.network);
    } else {
      app.output.out(fmt::format("  app quit failed: {}", id));
    }
  }
  send_command_result(app, request.request_id, ok);
}

}  // namespace mw::app
