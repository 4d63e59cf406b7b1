#include "features/tray_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "features/keep_awake.hpp"
#include "features/preferences.hpp"
#include "link_share_access.hpp"
#include "loop_fixture.hpp"
#include "mw/app/language.hpp"
#include "mw/win/testing.hpp"

namespace mw::app {
namespace {

namespace fs = std::filesystem;

// The tray's side: a choice in the menu becomes a command, a console line or a box.
class TrayChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    set_chinese_ui(false);
    keep_awake_requested = false;
    auto [sender, receiver] = unbounded_channel<TrayCommand>();
    context.commands = std::move(sender);
    commands = std::move(receiver);
    context.output = {[this](std::string_view s) { out.emplace_back(s); }, [](std::string_view) {}};
    snap.ui.phone_features = protocol::FeatureStateSnapshot{.camera_on = true};
    snap.ui.viewers = {{11, true}, {12, false}};
    snap.workspaces = {{"ws-a", "A", false}, {"ws-b", "B", true}};
  }
  void TearDown() override { keep_awake_requested = false; }
  std::vector<TrayCommand> sent() {
    std::vector<TrayCommand> all;
    while (auto c = commands.try_recv()) all.push_back(std::move(*c));
    return all;
  }
  void pick(std::uint16_t id) { dispatch_tray_choice(id, snap, nullptr, context); }

  win::testing::SimulatedMachine machine_;
  TrayWindowContext context;
  Receiver<TrayCommand> commands;
  MenuSnapshot snap;
  std::vector<std::string> out;
};

TEST_F(TrayChoice, RowsThatBecomeOneCommand) {
  const std::pair<std::uint16_t, std::size_t> cases[] = {
      {110, 2}, {111, 3}, {112, 4}, {113, 5}, {114, 6},  {115, 7},  {116, 8},  {117, 19},
      {119, 0}, {128, 9}, {129, 10}, {130, 14}, {138, 15}, {139, 18},
  };
  for (const auto& [id, tag] : cases) {
    pick(id);
    const auto got = sent();
    ASSERT_EQ(got.size(), 1u) << id;
    EXPECT_EQ(got[0].index(), tag) << id;
  }
  EXPECT_TRUE(out.empty());
}

TEST_F(TrayChoice, FeatureRowsAskForTheOppositeOfWhatThePhoneReported) {
  pick(100);
  pick(101);
  snap.ui.phone_features.reset();
  pick(103);
  const auto got = sent();
  ASSERT_EQ(got.size(), 3u);
  const auto& camera = std::get<tray::SetFeature>(got[0]);
  EXPECT_EQ(camera.feature, protocol::Feature::Camera);
  EXPECT_FALSE(camera.on);
  EXPECT_TRUE(std::get<tray::SetFeature>(got[1]).on);  // microphone reported off
  EXPECT_EQ(std::get<tray::SetFeature>(got[2]).feature, protocol::Feature::Keyboard);
  EXPECT_TRUE(std::get<tray::SetFeature>(got[2]).on);  // unknown: on
}

TEST_F(TrayChoice, ShareRowsBecomeControlLinesFromTheSnapshot) {
  for (std::uint16_t id : {142, 143, 144, 340, 341, 360, 342, 367}) pick(id);
  snap.ui.viewers[0].may_control = false;  // the list changed: the next pick switches back
  pick(340);
  std::vector<std::string> lines;
  for (auto& c : sent()) lines.push_back(std::get<tray::HostControlLine>(c).line);
  EXPECT_EQ(lines, (std::vector<std::string>{"quality clear", "quality auto", "quality smooth", "deny 11", "allow 12",
                                             "kick 11", "allow 11"}));
}

TEST_F(TrayChoice, WorkspaceRowsUseTheSnapshotsEntries) {
  std::vector<WorkspaceChoice> queued;
  context.services.queue_workspace_choice = [&](const WorkspaceChoice& c) { queued.push_back(c); };
  pick(201);
  snap.workspaces.clear();  // gone since the menu opened: nothing
  pick(200);
  pick(135);
  pick(136);
  ASSERT_EQ(queued.size(), 3u);
  ASSERT_TRUE(std::holds_alternative<SelectWorkspace>(queued[0]));
  EXPECT_EQ(std::get<SelectWorkspace>(queued[0]).id, "ws-b");
  EXPECT_TRUE(std::holds_alternative<OpenPicker>(queued[1]));
  EXPECT_TRUE(std::holds_alternative<UsePersonalFolder>(queued[2]));
  context.services.queue_workspace_choice = nullptr;
  pick(135);
  EXPECT_EQ(out, (std::vector<std::string>{"  workspaces: unavailable"}));
}

TEST_F(TrayChoice, DismissedAndUnknownRowsDoNothing) {
  for (std::uint16_t id : {0, 1, 99, 126, 220, 399}) pick(id);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(win::testing::message_box_calls().empty());
}

TEST_F(TrayChoice, KeepAwakeTwicePrintsOnThenOff) {
  for (bool zh : {false, true}) {
    set_chinese_ui(zh);
    pick(133);
    pick(133);
  }
  EXPECT_EQ(out, (std::vector<std::string>{
                     "  Keeping this PC awake (idle sleep only; the lid still sleeps; auto-releases below 20% battery).",
                     "  Automatic sleep restored.",
                     "  已保持唤醒（仅防空闲休眠；合盖仍会睡；电量低于 20% 自动停止）",
                     "  已恢复自动休眠",
                 }));
  EXPECT_FALSE(keep_awake_requested.load());
}

TEST_F(TrayChoice, ConnectionReportInABoxOwnedByTheTray) {
  context.ui.update([](UiState& s) { s.status_report = "connected\nvia Wi-Fi"; });
  pick(118);
  EXPECT_THROW(context.ui.update([](UiState&) { throw std::runtime_error("broken"); }), std::runtime_error);
  pick(118);
  EXPECT_EQ(win::testing::message_box_calls(),
            (std::vector<win::testing::MessageBoxCall>{{u"connected\nvia Wi-Fi", u"Myrtlewave", 0x40},
                                                       {u"", u"Myrtlewave", 0x40}}));
}

TEST_F(TrayChoice, RelayAndCameraInstallLinesInBothLanguages) {
  bool relay = false;
  int started = 0;
  context.services.notify_relay_enabled = [&] { return relay; };
  context.services.set_notify_relay_enabled = [&](bool on) { relay = on; };
  context.services.start_notify_relay = [&] { ++started; };
  CameraInstallOutcome outcome{};
  context.services.install_camera = [&] { return outcome; };
  for (bool zh : {false, true}) {
    set_chinese_ui(zh);
    pick(122);
    pick(122);
    for (auto o : {CameraInstallOutcome::Done, CameraInstallOutcome::Declined, CameraInstallOutcome::PromptFailed,
                   CameraInstallOutcome::StillFailing}) {
      outcome = o;
      pick(121);
    }
  }
  EXPECT_EQ(started, 2);
  EXPECT_EQ(out, (std::vector<std::string>{
                     "  Notification relay is on — Windows will ask once for notification access.",
                     "  Notification relay is off.",
                     "  administrator prompt accepted - confirming the registration",
                     "  You declined the administrator prompt, so the virtual camera is not installed. This row will "
                     "be here when you want it.",
                     "  This PC will not show an administrator prompt (a group policy may block it). Ask an "
                     "administrator to run myrtlewave.exe --install-vcam once.",
                     "  Already running as administrator, and the registration still failed.",
                     "  通知中继已开启 — 之后会弹一次 Windows 的通知权限确认。",
                     "  通知中继已关闭。",
                     "  administrator prompt accepted - confirming the registration",
                     "  你取消了管理员提示，所以虚拟摄像头还没有安装。需要时再点这里。",
                     "  这台电脑不允许弹出管理员提示（可能是组策略）。请让管理员运行一次 myrtlewave.exe --install-vcam。",
                     "  已经在管理员权限下运行，但注册仍然失败。",
                 }));
}

TEST_F(TrayChoice, ACommandAfterTheLoopWentIsDropped) {
  commands = {};
  pick(117);  // nothing to see and nothing thrown
  EXPECT_TRUE(out.empty());
}

// The main loop's side: what each command does.
class TrayRoutesTest : public testing::LoopTest<> {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    dir = fs::temp_directory_path() / ("mw-tray-routes-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    win::testing::set_environment_override("APPDATA", dir.string());
  }
  void TearDown() override { fs::remove_all(dir); }
  bool run(TrayCommand c) { return handle_tray_command(loop, c); }

  win::testing::SimulatedMachine machine_;
  fs::path dir;
};

TEST_F(TrayRoutesTest, PhoneCommandsGoToTheConnection) {
  EXPECT_FALSE(run(tray::SetFeature{protocol::Feature::Trackpad, true}));
  run(tray::Reconnect{});
  run(tray::Disconnect{});
  run(tray::SwitchCamera{});
  const auto sent = phone.drain();
  ASSERT_EQ(sent.size(), 4u);
  const auto& set = std::get<net::command::SetFeature>(sent[0]);
  EXPECT_EQ(set.feature, protocol::Feature::Trackpad);
  EXPECT_TRUE(set.enabled);
  EXPECT_TRUE(std::holds_alternative<net::command::Reconnect>(sent[1]));
  EXPECT_TRUE(std::holds_alternative<net::command::Disconnect>(sent[2]));
  EXPECT_TRUE(std::holds_alternative<net::command::SwitchCamera>(sent[3]));
  EXPECT_EQ(out, (std::vector<std::string>{"  → switching camera"}));
  EXPECT_TRUE(run(tray::Quit{}));
}

// The connection's own search never dials loopback, so with --connect a reconnection (the
// menu's or the one after a resume) dials that address again; a live session is left to the
// connection.
TEST_F(TrayRoutesTest, ReconnectRedialsTheConnectAddressWhileNotLive) {
  loop.connection.connect_target = std::pair<std::string, std::uint16_t>{"127.0.0.1", 9123};
  run(tray::Reconnect{});
  run(tray::SystemResumed{});
  loop.connection.was_live = true;
  run(tray::Reconnect{});
  const auto sent = phone.drain();
  ASSERT_EQ(sent.size(), 3u);
  for (int i : {0, 1}) {
    const auto& dial = std::get<net::command::ConnectTo>(sent[i]);
    EXPECT_EQ(dial.host, "127.0.0.1");
    EXPECT_EQ(dial.port, 9123);
  }
  EXPECT_TRUE(std::holds_alternative<net::command::Reconnect>(sent[2]));
}

TEST_F(TrayRoutesTest, LockAndUnlockPrintOnChangeOnly) {
  screen_input_recent_until = 99;
  run(tray::SessionUnlocked{});
  run(tray::SessionLocked{});
  run(tray::SessionLocked{});
  EXPECT_TRUE(loop.locked);
  EXPECT_EQ(screen_input_recent_until.load(), 0u);
  run(tray::SessionUnlocked{});
  EXPECT_FALSE(loop.locked);
  EXPECT_EQ(out, (std::vector<std::string>{"  computer locked: remote input paused until unlock",
                                           "  computer unlocked: remote input resumed"}));
}

TEST_F(TrayRoutesTest, RecordingWithoutAStreamDoesNothing) {
  run(tray::ToggleRecording{});
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(loop.app.ui.copy().recording);
}

TEST_F(TrayRoutesTest, LastReceivedFileIsShownSelectedNeverOpened) {
  run(tray::ShowLastReceivedFile{});
  loop.files.last_received_file = "C:\\Users\\me\\Downloads\\Myrtlewave\\a,b.jpg";
  run(tray::ShowLastReceivedFile{});
  EXPECT_EQ(out, (std::vector<std::string>{"  no file received yet"}));
  const auto calls = win::testing::shell_execute_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].file, u"explorer.exe");
  EXPECT_EQ(calls[0].parameters, u"/select,\"C:\\Users\\me\\Downloads\\Myrtlewave\\a,b.jpg\"");
}

TEST_F(TrayRoutesTest, TogglesStoreTheirChoiceInDevicesJson) {
  run(tray::TogglePhoneMicPlayback{});
  EXPECT_TRUE(load_devices().pc_audio);
  EXPECT_TRUE(loop.app.ui.copy().phone_mic_playback);
  run(tray::TogglePhoneMicPlayback{});
  EXPECT_FALSE(load_devices().pc_audio);
  run(tray::ToggleVirtualCamera{});  // on by default: now off, no publisher
  EXPECT_FALSE(load_devices().vcam);
  EXPECT_FALSE(loop.app.ui.copy().vcam_on);
  EXPECT_EQ(out, (std::vector<std::string>{"  play phone mic here on", "  play phone mic here off",
                                           "  virtual camera off"}));
}

TEST_F(TrayRoutesTest, RemoteControlStopsAndControlLinesFindNoHost) {
  screen_input_recent_until = 123;
  run(tray::StopRemoteControl{});
  EXPECT_EQ(screen_input_recent_until.load(), 0u);
  const auto sent = phone.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<net::command::SendFrame>(sent[0]));
  loop.app.ui.update([](UiState& s) { s.viewers = {{1, true}}; });
  run(tray::HostControlLine{"kick 1"});
  run(tray::ShowShareCode{});
  EXPECT_TRUE(loop.app.ui.copy().viewers.empty());
  EXPECT_EQ(out, (std::vector<std::string>{"  stopped remote control",
                                           "  the share has ended; the control never reached the host"}));
}

TEST_F(TrayRoutesTest, ShareCodeLineOnlyOnceThereIsACodeToShow) {
  for (const LinkShareState& state :
       {LinkShareState{share_state::Idle{}}, LinkShareState{share_state::Preparing{}},
        LinkShareState{share_state::Sharing{"ABC123"}}}) {
    LinkShareTestAccess::set_state(*loop.share, state);
    run(tray::ShowShareCode{});
  }
  EXPECT_EQ(out, (std::vector<std::string>{"  showing the QR code"}));
}

}  // namespace
}  // namespace mw::app
