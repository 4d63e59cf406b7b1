#include "features/tray_menu.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mw/app/language.hpp"

namespace mw::app {
namespace {

// One line per row: identifier, kind letter and text; a submenu's rows follow indented.
void render(const std::vector<TrayMenuItem>& items, std::vector<std::string>& out, const std::string& indent = "") {
  constexpr const char* kKinds[] = {"H", "-", "D", "I", "S", "R"};
  for (const auto& item : items) {
    out.push_back(fmt::format("{}{} {} {}", indent, item.id, kKinds[static_cast<int>(item.kind)], item.text));
    render(item.children, out, indent + "  ");
  }
}
std::vector<std::string> rows(const MenuSnapshot& snap) {
  std::vector<std::string> out;
  render(build_tray_menu(snap), out);
  for (auto& line : out)
    while (!line.empty() && line.back() == ' ') line.pop_back();
  return out;
}

// A phone connected and a share with two viewers running: every section shows.
MenuSnapshot busy() {
  MenuSnapshot s;
  s.ui.connection_hint = "connected";
  s.ui.stats_rows = {{"Latency", "12 ms"}, {"Camera", "  "}, {"Last key", "Tab"}};
  s.ui.viewers = {{11, true}, {12, false}};
  s.ui.quality_tier = "smooth";
  s.ui.share_code = Sharing{"123456", "https://x"};
  s.ui.phone_features = protocol::FeatureStateSnapshot{.camera_on = true, .speaker_on = true};
  s.ui.recording = true;
  s.ui.preview_open = true;
  s.relay_on = true;
  s.camera_available = true;
  s.remote_control_active = true;
  s.keep_awake = true;
  s.workspaces = {{"a", "Notes", true}, {"b", "  ", false}};
  return s;
}

TEST(TrayMenu, EveryRowOfABusyMenuInEnglish) {
  set_chinese_ui(false);
  EXPECT_EQ(rows(busy()), (std::vector<std::string>{
                              "0 D Status",
                              "130 I iPhone is operating this PC · Stop",
                              "120 S Connection Details",
                              "  0 R Latency: 12 ms",
                              "  0 R Last key: Tab",
                              "118 I Why not connected: connected",
                              "0 -",
                              "111 I Send Clipboard",
                              "110 I Stop Recording",
                              "115 I Disconnect",
                              "0 -",
                              "0 H Features",
                              "100 I Camera",
                              "119 I Switch Camera",
                              "128 I Virtual camera",
                              "101 I Microphone",
                              "129 I Play phone mic here",
                              "102 I Trackpad",
                              "103 I Keyboard",
                              "0 D Play computer sound: On — switch it off on your iPhone",
                              "0 -",
                              "0 H This PC",
                              "138 I Share this PC…",
                              "139 I QR code and code 123456",
                              "140 S Viewers (2)",
                              "  340 I Viewer 11 · Can control",
                              "  341 I Viewer 12 · Read-only",
                              "  0 -",
                              "  360 I Disconnect viewer 11",
                              "  361 I Disconnect viewer 12",
                              "141 S Quality · Smooth",
                              "  142 I Clear",
                              "  143 I Auto",
                              "  144 I Smooth",
                              "122 I Notification relay: on (forwarding to the phone)",
                              "116 I Start at login",
                              "133 I Keep this PC awake",
                              "0 D Idle sleep is blocked; the lid still sleeps; auto-releases below 20% battery",
                              "0 -",
                              "0 H Tools",
                              "134 S AI & folders",
                              "  200 I Notes",
                              "  201 I Workspace",
                              "  0 -",
                              "  135 I Choose folders…",
                              "  136 I Use the personal folder",
                              "  0 -",
                              "  131 I Manage shared folders…",
                              "137 I Check for Updates…",
                              "124 I Settings…",
                              "132 I Get the iPhone app…",
                              "123 I Run setup again…",
                              "125 I Self-check…",
                              "113 I Hide Preview Window",
                              "112 I Show Last Received File",
                              "0 -",
                              "117 I Quit Myrtlewave",
                              "0 -",
                              "0 D Myrtlewave v1.0.22",
                          }));
}

TEST(TrayMenu, EveryRowOfABusyMenuInChinese) {
  set_chinese_ui(true);
  EXPECT_EQ(rows(busy()), (std::vector<std::string>{
                              "0 D 状态",
                              "130 I iPhone 正在操作这台电脑 · 停止",
                              "120 S 连接详情",
                              "  0 R Latency: 12 ms",
                              "  0 R Last key: Tab",
                              "118 I 为什么连不上: connected",
                              "0 -",
                              "111 I 发送剪贴板",
                              "110 I 停止录制",
                              "115 I 断开连接",
                              "0 -",
                              "0 H 功能",
                              "100 I 摄像头",
                              "119 I 切换前后摄像头",
                              "128 I 虚拟摄像头",
                              "101 I 麦克风",
                              "129 I 播放手机麦克风",
                              "102 I 触控板",
                              "103 I 键盘",
                              "0 D 播放电脑声音: 开 — 在 iPhone 上关掉它",
                              "0 -",
                              "0 H 电脑",
                              "138 I 共享这台电脑…",
                              "139 I 二维码与码 123456",
                              "140 S 观看者 (2)",
                              "  340 I 观众 11 · 可操作",
                              "  341 I 观众 12 · 只读",
                              "  0 -",
                              "  360 I 断开观众 11",
                              "  361 I 断开观众 12",
                              "141 S 画质 · 流畅",
                              "  142 I 清晰",
                              "  143 I 自动",
                              "  144 I 流畅",
                              "122 I 通知中继：开（转发到手机）",
                              "116 I 开机自启动",
                              "133 I 保持唤醒",
                              "0 D 空闲不会休眠；合盖仍会睡；电量低于 20% 自动停止",
                              "0 -",
                              "0 H 工具",
                              "134 S AI 与文件夹",
                              "  200 I Notes",
                              "  201 I 工作区",
                              "  0 -",
                              "  135 I 选择文件夹…",
                              "  136 I 使用个人文件夹",
                              "  0 -",
                              "  131 I 管理共享文件夹…",
                              "137 I 检查更新…",
                              "124 I 设置…",
                              "132 I 获取 iPhone 版…",
                              "123 I 重新运行设置向导…",
                              "125 I 自检…",
                              "113 I 隐藏预览窗口",
                              "112 I 显示最后接收的文件",
                              "0 -",
                              "117 I 退出 Myrtlewave",
                              "0 -",
                              "0 D Myrtlewave v1.0.22",
                          }));
  set_chinese_ui(false);
}

TEST(TrayMenu, AQuietMenuBeforeAnyPhoneInBothLanguages) {
  MenuSnapshot s;  // nothing known, not sharing, the app hint due
  s.show_app_hint = true;
  s.ui.share_text = "";
  for (bool zh : {false, true}) {
    set_chinese_ui(zh);
    const auto got = rows(s);
    const std::vector<std::string> head_en = {"0 D Status",
                                              "118 I Connection status…",
                                              "132 I Can't find your phone? Get the iPhone app…",
                                              "0 D Install the phone app first — this PC can't be found until then",
                                              "0 -",
                                              "114 I Reconnect",
                                              "0 -",
                                              "0 H Features",
                                              "0 D Connect your phone to use these",
                                              "0 -",
                                              "0 H This PC",
                                              "138 I Share this PC…",
                                              "122 I Notification relay: off",
                                              "116 I Start at login",
                                              "133 I Keep this PC awake",
                                              "0 -",
                                              "0 H Tools",
                                              "134 S AI & folders"};
    const std::vector<std::string> head_zh = {"0 D 状态",
                                              "118 I 连接状态…",
                                              "132 I 还没有找到手机？获取 iPhone 版…",
                                              "0 D 先装手机端，这台电脑才能被找到",
                                              "0 -",
                                              "114 I 重新连接",
                                              "0 -",
                                              "0 H 功能",
                                              "0 D 连上手机后，这里的开关才有意义",
                                              "0 -",
                                              "0 H 电脑",
                                              "138 I 共享这台电脑…",
                                              "122 I 通知中继：关",
                                              "116 I 开机自启动",
                                              "133 I 保持唤醒",
                                              "0 -",
                                              "0 H 工具",
                                              "134 S AI 与文件夹"};
    const auto& head = zh ? head_zh : head_en;
    ASSERT_GE(got.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(head.size())), head);
    // Row 41 gives way to the hint; the preview row offers to show.
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const auto& l) { return l.starts_with("132 "); }), 1);
    EXPECT_NE(std::find(got.begin(), got.end(), zh ? "113 I 显示预览窗口" : "113 I Show Preview Window"), got.end());
  }
  set_chinese_ui(false);
}

std::string text_of(const std::vector<TrayMenuItem>& items, std::uint16_t id) {
  for (const auto& item : items) {
    if (item.id == id) return item.text;
    if (auto inner = text_of(item.children, id); !inner.empty()) return inner;
  }
  return {};
}
const TrayMenuItem* find(const std::vector<TrayMenuItem>& items, std::uint16_t id) {
  for (const auto& item : items)
    if (item.id == id) return &item;
  return nullptr;
}

TEST(TrayMenu, ShareViewersQualityAndWorkspaceEdges) {
  set_chinese_ui(false);
  MenuSnapshot s;
  s.ui.share_code = Sharing{};
  EXPECT_EQ(text_of(build_tray_menu(s), 139), "QR code (preparing…)");
  EXPECT_EQ(find(build_tray_menu(s), 140), nullptr);  // no viewers: no row
  EXPECT_EQ(text_of(build_tray_menu(s), 141), "Quality · Auto");

  s.ui.viewers = {{5, false}};
  EXPECT_EQ(text_of(build_tray_menu(s), 140), "Viewers (1)");
  for (std::uint32_t i = 0; i < 8; ++i) s.ui.viewers.push_back({100 + i, false});
  const auto nine = build_tray_menu(s);
  EXPECT_EQ(text_of(nine, 140), "Viewers (9)");
  const auto* viewers = find(nine, 140);
  ASSERT_NE(viewers, nullptr);
  EXPECT_EQ(viewers->children.size(), 17u);  // 8 rows, a separator, 8 rows: the ninth is not listed
  EXPECT_EQ(viewers->children.back().id, 367);

  for (const auto& [tier, label, checked] :
       {std::tuple{"clear", "Clear", 142}, {"auto", "Auto", 143}, {"smooth", "Smooth", 144}, {"Auto", "Auto", 0}}) {
    s.ui.quality_tier = tier;
    EXPECT_EQ(text_of(build_tray_menu(s), 141), fmt::format("Quality · {}", label));
    for (std::uint16_t id : {142, 143, 144})
      EXPECT_EQ(menu_item_flags(id, MenuItemKind::Item, s) & kMfChecked, id == checked ? kMfChecked : 0u) << tier;
  }

  s.ui.share_code = NotSharing{};
  s.ui.share_text = "Sharing — 2 viewers";
  const auto not_sharing = build_tray_menu(s);
  EXPECT_EQ(text_of(not_sharing, 138), "Sharing — 2 viewers");
  EXPECT_EQ(find(not_sharing, 139), nullptr);
  EXPECT_EQ(find(not_sharing, 141), nullptr);

  for (int i = 0; i < 21; ++i) s.workspaces.push_back({fmt::format("id{}", i), fmt::format("W{}", i), i == 19});
  const auto with_folders = build_tray_menu(s);
  const auto* folders = find(with_folders, 134);
  ASSERT_NE(folders, nullptr);
  EXPECT_EQ(folders->children[19].id, 219);
  EXPECT_EQ(folders->children[20].kind, MenuItemKind::Separator);  // the 21st is left out
  EXPECT_EQ(menu_item_flags(219, MenuItemKind::Item, s), kMfChecked);
  EXPECT_EQ(menu_item_flags(136, MenuItemKind::Item, s), 0u);
  s.workspaces.clear();
  EXPECT_EQ(menu_item_flags(136, MenuItemKind::Item, s), kMfChecked);
}

TEST(TrayMenu, DetailsRowsCameraRowAndHint) {
  set_chinese_ui(false);
  MenuSnapshot s;
  s.ui.stats_rows = {{"Latency", " \t"}, {"Camera", ""}};
  const auto with_empty_rows = build_tray_menu(s);
  const auto* details = find(with_empty_rows, 120);
  ASSERT_NE(details, nullptr);
  EXPECT_TRUE(details->children.empty());

  s.ui.phone_features = protocol::FeatureStateSnapshot{};
  const auto known = build_tray_menu(s);
  EXPECT_EQ(text_of(known, 121), "Install virtual camera (allow the admin prompt)");
  EXPECT_EQ(find(known, 128), nullptr);

  using namespace std::chrono_literals;
  const Clock::time_point start{};
  EXPECT_FALSE(show_app_hint(start, start + 7999ms, false, false));
  EXPECT_TRUE(show_app_hint(start, start + 8s, false, false));
  EXPECT_FALSE(show_app_hint(start, start + 60s, true, false));
  EXPECT_FALSE(show_app_hint(start, start + 60s, false, true));  // once connected, never again
}

TEST(TrayMenu, FlagsByKindAndIdentifier) {
  MenuSnapshot unknown;
  MenuSnapshot known;
  known.ui.phone_features = protocol::FeatureStateSnapshot{.mic_on = true, .keyboard_on = true};
  known.ui.file_received = true;
  known.ui.autostart = true;
  known.ui.vcam_on = true;
  known.ui.viewers = {{1, true}, {2, false}};
  known.keep_awake = true;
  struct Case {
    std::uint16_t id;
    MenuItemKind kind;
    std::uint32_t unknown_flags, known_flags;
  };
  const Case cases[] = {
      {0, MenuItemKind::Header, kMfGrayed, kMfGrayed},       {0, MenuItemKind::Separator, kMfSeparator, kMfSeparator},
      {0, MenuItemKind::Disabled, kMfGrayed, kMfGrayed},     {0, MenuItemKind::InfoRow, kMfGrayed, kMfGrayed},
      {120, MenuItemKind::Submenu, kMfPopup, kMfPopup},      {100, MenuItemKind::Item, kMfGrayed, 0},
      {101, MenuItemKind::Item, kMfGrayed, kMfChecked},      {103, MenuItemKind::Item, kMfGrayed, kMfChecked},
      {110, MenuItemKind::Item, kMfGrayed, 0},               {111, MenuItemKind::Item, kMfGrayed, 0},
      {119, MenuItemKind::Item, kMfGrayed, 0},               {112, MenuItemKind::Item, kMfGrayed, 0},
      {116, MenuItemKind::Item, 0, kMfChecked},              {128, MenuItemKind::Item, 0, kMfChecked},
      {133, MenuItemKind::Item, 0, kMfChecked},              {340, MenuItemKind::Item, 0, kMfChecked},
      {341, MenuItemKind::Item, 0, 0},                       {342, MenuItemKind::Item, 0, 0},
      {114, MenuItemKind::Item, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(menu_item_flags(c.id, c.kind, unknown), c.unknown_flags) << c.id;
    EXPECT_EQ(menu_item_flags(c.id, c.kind, known), c.known_flags) << c.id;
  }
}

TEST(TrayMenu, SpeakerDetailsInBothLanguages) {
  using K = SpeakerStatus::Kind;
  struct Case {
    std::optional<SpeakerStatus> status;
    bool phone_on;
    const char* zh;
    const char* en;
  };
  const Case cases[] = {
      {std::nullopt, true, "开 — 在 iPhone 上关掉它", "On — switch it off on your iPhone"},
      {SpeakerStatus{K::Idle}, false, "关 — 在 iPhone 的声音菜单里打开", "Off — switch it on from your iPhone's sound menu"},
      {SpeakerStatus{K::Failed, 0}, true,
       "没有找到默认的音频输出设备 — 在「设置 → 系统 → 声音」里选一个输出设备，然后重新打开扬声器",
       "No default audio output device - pick one in Settings > System > Sound, then turn the speaker on again"},
      {SpeakerStatus{K::Failed, 1}, true, "Windows 的音频服务没有响应 — 重启「Windows 音频」服务后再试",
       "The Windows audio service did not respond - restart the Windows Audio service and try again"},
      {SpeakerStatus{K::Failed, 2}, true, "这个输出设备不支持音频回环采集 — 换一个默认输出设备，或改用「本机继续播放」",
       "This output device does not support loopback capture - pick another default output, or keep the PC audio "
       "playing"},
      {SpeakerStatus{K::Failed, 3}, true, "读不到输出设备的混音格式 — 换一个默认输出设备再试",
       "Could not read the output device's mix format - pick another default output and try again"},
      {SpeakerStatus{K::Failed, 4, 0}, true, "输出设备报告了 0 个声道，换一个默认输出设备再试",
       "the output device reported 0 channels - pick another default output"},
      {SpeakerStatus{K::Failed, 4, 1}, true, "输出设备报告了 0 采样率，换一个默认输出设备再试",
       "the output device reported a 0 sample rate - pick another default output"},
      {SpeakerStatus{K::Failed, 4, 2}, true, "这个输出设备的混音格式无法读取，换一个默认输出设备再试",
       "this output device mixes in a format we cannot read - pick another default output"},
      {SpeakerStatus{K::Failed, 5}, true, "音频回环采集初始化失败 — 换一个默认输出设备，或改用「本机继续播放」",
       "Loopback capture failed to initialise - pick another default output, or keep the PC audio playing"},
      {SpeakerStatus{K::Failed, 6}, true, "音频回环采集无法启动 — 换一个默认输出设备，或改用「本机继续播放」",
       "Loopback capture would not start - pick another default output, or keep the PC audio playing"},
      {SpeakerStatus{K::Failed, 7}, true, "音频回环采集中断了 — 音频设备可能刚被拔出或重新插上；重新打开扬声器即可",
       "Loopback capture broke off - the audio device may have been unplugged; turn the speaker off and on again"},
      {SpeakerStatus{K::Failed, 8}, true, "无法改变本机音量 — 已改为「本机继续播放」，功能不受影响",
       "Could not change this PC's volume - switched to keeping the PC audio playing, which costs you nothing else"},
      {SpeakerStatus{K::Failed, 9}, true, "无法启动音频采集线程 — 重启接收端再试",
       "Could not start the audio capture thread - restart the receiver and try again"},
      {SpeakerStatus{K::Silent}, true,
       "已连上，但默认输出设备一直没有声音 — 在「设置 → 系统 → 声音」里换一个默认输出设备",
       "connected, but the default output device has produced no audio - pick another default output in Settings > "
       "System > Sound"},
      {SpeakerStatus{K::Dropping, 0, 0, 42}, true, "音频在丢帧 — 关掉其他占用音频的软件",
       "audio is being dropped (42 frames) - close other audio apps"},
      {SpeakerStatus{K::MuteUndone}, true, "静音本机会让采集也变静音，已自动取消静音",
       "muting this PC also silenced the capture, so the mute was undone"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(speaker_detail_text(c.status, c.phone_on, true), c.zh);
    EXPECT_EQ(speaker_detail_text(c.status, c.phone_on, false), c.en);
  }
  // The row shows while a capture is busy even when the phone plays nothing.
  set_chinese_ui(false);
  MenuSnapshot s;
  s.ui.phone_features = protocol::FeatureStateSnapshot{};
  const auto quiet = build_tray_menu(s);
  EXPECT_EQ(std::count_if(quiet.begin(), quiet.end(),
                          [](const TrayMenuItem& i) { return i.text.starts_with("Play computer sound"); }),
            0);
  s.speaker = SpeakerStatus{K::Silent};
  const auto menu = build_tray_menu(s);
  EXPECT_EQ(std::count_if(menu.begin(), menu.end(),
                          [](const TrayMenuItem& i) { return i.text.starts_with("Play computer sound: connected"); }),
            1);
}

}  // namespace
}  // namespace mw::app
