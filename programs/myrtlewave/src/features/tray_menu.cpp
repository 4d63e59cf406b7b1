#include "features/tray_menu.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "mw/app/app_context.hpp"
#include "mw/app/language.hpp"
#include "mw/base/text.hpp"

namespace mw::app {
namespace {

constexpr std::size_t kMaxViewers = 8;
constexpr std::size_t kMaxWorkspaces = 20;

struct Builder {
  bool zh = chinese_ui();
  std::vector<TrayMenuItem> rows;

  std::string t(std::string_view chinese, std::string_view english) const { return std::string(zh ? chinese : english); }
  TrayMenuItem& add(MenuItemKind kind, std::uint16_t id, std::string text) {
    rows.push_back({std::move(text), id, kind, {}});
    return rows.back();
  }
  void item(std::uint16_t id, std::string text) { add(MenuItemKind::Item, id, std::move(text)); }
  void disabled(std::string text) { add(MenuItemKind::Disabled, 0, std::move(text)); }
  void header(std::string text) { add(MenuItemKind::Header, 0, std::move(text)); }
  void separator() { add(MenuItemKind::Separator, 0, {}); }
};

std::string tier_label(std::string_view tier, bool zh) {
  if (tier == "clear") return zh ? "清晰" : "Clear";
  if (tier == "smooth") return zh ? "流畅" : "Smooth";
  return zh ? "自动" : "Auto";
}

std::vector<TrayMenuItem> details_submenu(const UiState& ui) {
  std::vector<TrayMenuItem> out;
  for (const auto& [label, value] : ui.stats_rows)
    if (!trim_white_space(value).empty())
      out.push_back({fmt::format("{}: {}", label, value), 0, MenuItemKind::InfoRow, {}});
  return out;
}

std::vector<TrayMenuItem> viewers_submenu(const UiState& ui, bool zh) {
  std::vector<TrayMenuItem> out;
  const std::size_t n = std::min(ui.viewers.size(), kMaxViewers);
  for (std::size_t i = 0; i < n; ++i) {
    const ViewerEntry& v = ui.viewers[i];
    out.push_back({fmt::format("{} {} · {}", zh ? "观众" : "Viewer", v.id,
                               v.may_control ? (zh ? "可操作" : "Can control") : (zh ? "只读" : "Read-only")),
                   static_cast<std::uint16_t>(340 + i), MenuItemKind::Item, {}});
  }
  if (n == 0) return out;
  out.push_back({{}, 0, MenuItemKind::Separator, {}});
  for (std::size_t i = 0; i < n; ++i)
    out.push_back({fmt::format("{} {}", zh ? "断开观众" : "Disconnect viewer", ui.viewers[i].id),
                   static_cast<std::uint16_t>(360 + i), MenuItemKind::Item, {}});
  return out;
}

std::vector<TrayMenuItem> quality_submenu(bool zh) {
  return {{zh ? "清晰" : "Clear", 142, MenuItemKind::Item, {}},
          {zh ? "自动" : "Auto", 143, MenuItemKind::Item, {}},
          {zh ? "流畅" : "Smooth", 144, MenuItemKind::Item, {}}};
}

std::vector<TrayMenuItem> workspaces_submenu(const std::vector<WorkspaceEntry>& entries, bool zh) {
  std::vector<TrayMenuItem> out;
  const std::size_t n = std::min(entries.size(), kMaxWorkspaces);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view name = trim_white_space(entries[i].name);
    out.push_back({name.empty() ? std::string(zh ? "工作区" : "Workspace") : entries[i].name,
                   static_cast<std::uint16_t>(200 + i), MenuItemKind::Item, {}});
  }
  out.push_back({{}, 0, MenuItemKind::Separator, {}});
  out.push_back({zh ? "选择文件夹…" : "Choose folders…", 135, MenuItemKind::Item, {}});
  out.push_back({zh ? "使用个人文件夹" : "Use the personal folder", 136, MenuItemKind::Item, {}});
  out.push_back({{}, 0, MenuItemKind::Separator, {}});
  out.push_back({zh ? "管理共享文件夹…" : "Manage shared folders…", 131, MenuItemKind::Item, {}});
  return out;
}

}  // namespace

std::vector<TrayMenuItem> build_tray_menu(const MenuSnapshot& snap) {
  Builder b;
  const UiState& ui = snap.ui;
  const bool known = snap.features_known();
  const protocol::FeatureStateSnapshot features = ui.phone_features.value_or(protocol::FeatureStateSnapshot{});

  b.disabled(b.t("状态", "Status"));
  if (snap.remote_control_active) b.item(130, b.t("iPhone 正在操作这台电脑 · 停止", "iPhone is operating this PC · Stop"));
  if (!ui.stats_rows.empty()) b.add(MenuItemKind::Submenu, 120, b.t("连接详情", "Connection Details")).children =
      details_submenu(ui);
  b.item(118, ui.connection_hint.empty()
                  ? b.t("连接状态…", "Connection status…")
                  : fmt::format("{}: {}", b.t("为什么连不上", "Why not connected"), ui.connection_hint));
  if (snap.show_app_hint) {
    b.item(132, b.t("还没有找到手机？获取 iPhone 版…", "Can't find your phone? Get the iPhone app…"));
    b.disabled(b.t("先装手机端，这台电脑才能被找到", "Install the phone app first — this PC can't be found until then"));
  }
  b.separator();
  if (known) {
    b.item(111, b.t("发送剪贴板", "Send Clipboard"));
    b.item(110, ui.recording ? b.t("停止录制", "Stop Recording") : b.t("开始录制", "Start Recording"));
    b.item(115, b.t("断开连接", "Disconnect"));
  } else {
    b.item(114, b.t("重新连接", "Reconnect"));
  }
  b.separator();

  b.header(b.t("功能", "Features"));
  if (known) {
    b.item(100, b.t("摄像头", "Camera"));
    b.item(119, b.t("切换前后摄像头", "Switch Camera"));
    if (snap.camera_available)
      b.item(128, b.t("虚拟摄像头", "Virtual camera"));
    else
      b.item(121, b.t("安装虚拟摄像头（需要允许管理员提示）", "Install virtual camera (allow the admin prompt)"));
    b.item(101, b.t("麦克风", "Microphone"));
    b.item(129, b.t("播放手机麦克风", "Play phone mic here"));
    b.item(102, b.t("触控板", "Trackpad"));
    b.item(103, b.t("键盘", "Keyboard"));
    const bool speaker_active = snap.speaker && snap.speaker->kind != SpeakerStatus::Kind::Idle;
    if (features.speaker_on || speaker_active)
      b.disabled(fmt::format("{}: {}", b.t("播放电脑声音", "Play computer sound"),
                             speaker_detail_text(snap.speaker, features.speaker_on, b.zh)));
  } else {
    b.disabled(b.t("连上手机后，这里的开关才有意义", "Connect your phone to use these"));
  }
  b.separator();

  b.header(b.t("电脑", "This PC"));
  b.item(138, ui.share_text && !ui.share_text->empty() ? *ui.share_text : b.t("共享这台电脑…", "Share this PC…"));
  if (const auto* sharing = std::get_if<Sharing>(&ui.share_code)) {
    if (!sharing->code)
      b.item(139, b.t("二维码（正在准备…）", "QR code (preparing…)"));
    else
      b.item(139, fmt::format("{} {}", b.t("二维码与码", "QR code and code"), *sharing->code));
    if (!ui.viewers.empty())
      b.add(MenuItemKind::Submenu, 140, fmt::format("{} ({})", b.t("观看者", "Viewers"), ui.viewers.size())).children =
          viewers_submenu(ui, b.zh);
    b.add(MenuItemKind::Submenu, 141, fmt::format("{} · {}", b.t("画质", "Quality"), tier_label(ui.quality_tier, b.zh)))
        .children = quality_submenu(b.zh);
  }
  b.item(122, snap.relay_on ? b.t("通知中继：开（转发到手机）", "Notification relay: on (forwarding to the phone)")
                            : b.t("通知中继：关", "Notification relay: off"));
  b.item(116, b.t("开机自启动", "Start at login"));
  b.item(133, b.t("保持唤醒", "Keep this PC awake"));
  if (snap.keep_awake)
    b.disabled(b.t("空闲不会休眠；合盖仍会睡；电量低于 20% 自动停止",
                   "Idle sleep is blocked; the lid still sleeps; auto-releases below 20% battery"));
  b.separator();

  b.header(b.t("工具", "Tools"));
  b.add(MenuItemKind::Submenu, 134, b.t("AI 与文件夹", "AI & folders")).children =
      workspaces_submenu(snap.workspaces, b.zh);
  b.item(137, b.t("检查更新…", "Check for Updates…"));
  b.item(124, b.t("设置…", "Settings…"));
  if (!snap.show_app_hint) b.item(132, b.t("获取 iPhone 版…", "Get the iPhone app…"));
  b.item(123, b.t("重新运行设置向导…", "Run setup again…"));
  b.item(125, b.t("自检…", "Self-check…"));
  b.item(113, ui.preview_open ? b.t("隐藏预览窗口", "Hide Preview Window") : b.t("显示预览窗口", "Show Preview Window"));
  b.item(112, b.t("显示最后接收的文件", "Show Last Received File"));
  b.separator();
  b.item(117, b.t("退出 Myrtlewave", "Quit Myrtlewave"));
  b.separator();
  b.disabled(fmt::format("Myrtlewave v{}", kProductVersion));
  return std::move(b.rows);
}

std::uint32_t menu_item_flags(std::uint16_t id, MenuItemKind kind, const MenuSnapshot& snap) {
  switch (kind) {
    case MenuItemKind::Header:
    case MenuItemKind::Disabled:
    case MenuItemKind::InfoRow:
      return kMfGrayed;
    case MenuItemKind::Separator:
      return kMfSeparator;
    case MenuItemKind::Submenu:
      return kMfPopup;
    case MenuItemKind::Item:
      break;
  }
  const UiState& ui = snap.ui;
  const auto& f = ui.phone_features;
  bool checked = false;
  switch (id) {
    case 100: checked = f && f->camera_on; break;
    case 101: checked = f && f->mic_on; break;
    case 102: checked = f && f->trackpad_on; break;
    case 103: checked = f && f->keyboard_on; break;
    case 116: checked = ui.autostart; break;
    case 122: checked = snap.relay_on; break;
    case 128: checked = ui.vcam_on; break;
    case 129: checked = ui.phone_mic_playback; break;
    case 133: checked = snap.keep_awake; break;
    case 136:
      checked = std::none_of(snap.workspaces.begin(), snap.workspaces.end(), [](const auto& w) { return w.active; });
      break;
    case 142: checked = ui.quality_tier == "clear"; break;
    case 143: checked = ui.quality_tier == "auto"; break;
    case 144: checked = ui.quality_tier == "smooth"; break;
    default:
      if (id >= 200 && id < 200 + kMaxWorkspaces) {
        const std::size_t i = id - 200u;
        checked = i < snap.workspaces.size() && snap.workspaces[i].active;
      } else if (id >= 340 && id < 340 + kMaxViewers) {
        const std::size_t i = id - 340u;
        checked = i < ui.viewers.size() && ui.viewers[i].may_control;
      }
  }
  bool grayed = id == 112 && !ui.file_received;
  if (!f) grayed = grayed || id == 100 || id == 101 || id == 102 || id == 103 || id == 110 || id == 111 || id == 119;
  return kMfString | (checked ? kMfChecked : 0) | (grayed ? kMfGrayed : 0);
}

bool show_app_hint(Clock::time_point started, Clock::time_point now, bool features_known, bool phone_connected_once) {
  return now - started >= std::chrono::seconds(8) && !features_known && !phone_connected_once;
}

bool remote_control_active(std::uint64_t now_ms) { return now_ms < screen_input_recent_until.load(); }

}  // namespace mw::app
