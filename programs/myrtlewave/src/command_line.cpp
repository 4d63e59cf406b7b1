#include "mw/app/command_line.hpp"

#include <string_view>
#include <utility>

#include "mw/app/language.hpp"
#include "mw/base/text.hpp"

namespace mw::app {
namespace {

// An optional value is taken unless the next argument looks like a long switch.
bool takes_optional_value(std::span<const std::string> args, std::size_t next) {
  if (next >= args.size()) return false;
  const std::string& a = args[next];
  return !(a.size() >= 2 && a.starts_with("--"));
}

struct Row {
  std::string_view key;
  std::string_view english;
  std::string_view chinese;
};

void append_rows(std::string& out, std::span<const Row> rows, std::size_t width) {
  // Padding counts characters, not display columns: the CJK key must not lose blanks.
  for (const Row& r : rows) {
    out += "  ";
    out += r.key;
    for (std::size_t n = count_code_points(r.key); n < width; ++n) out += ' ';
    out += "  ";
    out += pick_text(r.english, r.chinese);
    out += '\n';
  }
}

constexpr Row kMainRows[] = {
    {"myrtlewave", "Discover, connect, and open a preview window", "自动发现并连接 iPhone，打开预览窗口"},
    {"--no-input", "Watch only (do not drive this PC)", "只看不操作（不控制本机）"},
    {"--no-preview", "Console status only (no video window)", "只显示状态，不开视频窗口"},
    {"--list", "List discovered iPhones and wait", "列出已发现的 iPhone 并等待"},
    {"--vcam", "Publish the video to the \"Myrtlewave\" virtual camera (on by default)",
     "把画面发布为 \"Myrtlewave\" 虚拟摄像头（已默认开启）"},
    {"--no-vcam", "Turn the \"Myrtlewave\" virtual camera off (it is on by default)",
     "关闭虚拟摄像头（默认开启）"},
    {"--unmute", "Play the iPhone mic on this PC's speakers", "把 iPhone 麦克风播到本机扬声器"},
    {"--record", "Record the live stream (see `record` below)", "录制当前画面（见下方 record 命令）"},
    {"--no-tray", "Skip the notification-area tray icon", "不显示托盘图标"},
};

constexpr Row kTroubleRows[] = {
    {"--doctor [ip[:port]]", "Explain why the iPhone will not connect, and what to do about it",
     "诊断“为什么连不上 iPhone”并给出解决办法"},
    {"--connect IP[:P]", "Connect to a specific iPhone address (when the network blocks mDNS)",
     "手动指定 iPhone 地址连接（mDNS 被网络拦截时）"},
    {"--scan [subnet]", "Scan this PC's (or a given) /24 for an iPhone on port 8765",
     "扫描本机（或指定）网段中 8765 端口的 iPhone"},
};

constexpr Row kSelfCheckRows[] = {
    {"--selftest",
     "Run a fake iPhone locally and verify the pipeline (built with --features selftest)",
     "本地假 iPhone 自检整条链路（需 --features selftest 构建）"},
    {"--preview-selftest",
     "Stream fake H.264 into the preview window and verify decode (needs --features selftest)",
     "把假 H.264 喂进预览窗口验证解码（需 --features selftest 构建）"},
    {"--audio-selftest", "Generate a tone, encode to Opus, decode, and play it",
     "生成测试音 → 编码 Opus → 解码播放"},
    {"--vcam-selftest", "Feed a moving test pattern to the virtual camera (no phone)",
     "给虚拟摄像头喂动态测试图（无需手机）"},
    {"--vdisplay-probe", "Check whether the extended-display (second screen) driver is installed",
     "检查扩展显示器（第二屏）驱动是否已安装"},
};

constexpr Row kConsoleRows[] = {
    {"camera [on|off]", "Camera on/off", "摄像头开关"},
    {"mic [on|off]", "Microphone on/off", "麦克风开关"},
    {"voice [on|off]", "Dictation on/off", "语音输入开关"},
    {"trackpad [on|off]", "Trackpad on/off", "触控板开关"},
    {"keyboard [on|off]", "Keyboard on/off", "键盘开关"},
    {"switch-camera", "Switch camera", "切换前后摄像头"},
    {"clipboard", "Send this PC's clipboard to the iPhone", "把本机剪贴板发到 iPhone"},
    {"ai <内容>", "Add a turn to the shared AI conversation", "往共享的 AI 对话里加一条"},
    {"record", "Start / stop recording", "开始 / 停止录制"},
    {"autostart", "Toggle start at login", "开机自启动开关"},
    {"keep-awake [on|off]",
     "Keep this PC awake (idle sleep only; the lid still sleeps; auto-releases below 20% battery)",
     "保持唤醒（仅防空闲休眠；合盖仍会睡；电量低于 20% 自动停止）"},
    {"help", "Show this help", "显示这份帮助"},
    {"doctor [ip[:port]]", "Diagnose the connection (see --doctor above)", "诊断连接问题（见上方 --doctor）"},
    {"quit", "Quit", "退出"},
};

}  // namespace

ParsedCommandLine parse_command_line(std::span<const std::string> args) {
  ParsedCommandLine out;
  CommandLineOptions& o = out.options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto optional_value = [&]() -> std::optional<std::string> {
      if (!takes_optional_value(args, i + 1)) return std::nullopt;
      return args[++i];
    };
    if (a == "-h" || a == "--help") out.help = true;
    else if (a == "-V" || a == "--version") o.version = true;
    else if (a == "--list") o.list = true;
    else if (a == "--scan") {
      o.scan_mode = true;
      if (auto v = optional_value()) o.scan_range = std::move(v);
    } else if (a == "--vcam") o.vcam_on = true;
    else if (a == "--no-vcam") o.no_vcam = true;
    else if (a == "--unmute") o.unmute = true;
    else if (a == "--record") o.record = true;
    else if (a == "--doctor") {
      o.doctor_mode = true;
      if (auto v = optional_value()) o.phone_address = std::move(v);
    } else if (a == "--connect") {
      // Always consumes the next argument; as the last argument it leaves no target.
      if (i + 1 < args.size()) o.phone_address = args[++i];
      else o.phone_address.reset();
    } else if (a == "--preview") o.preview = true;
    else if (a == "--no-preview") o.no_preview = true;
    else if (a == "--no-tray") o.no_tray = true;
    else if (a == "--no-input") o.no_input = true;
    else if (a == "--selftest") o.pipeline_selftest = true;
    else if (a == "--preview-selftest") o.preview_selftest = true;
    else if (a == "--audio-selftest") o.audio_selftest = true;
    else if (a == "--vcam-selftest") o.vcam_selftest = true;
    else if (a == "--speaker-probe") o.speaker_probe = true;
    else if (a == "--vmic-probe") o.vmic_probe = true;
    else if (a == "--vdisplay-probe") o.vdisplay_probe = true;
    else if (a == "--link-probe") o.link_probe_path = optional_value().value_or(std::string());
    else if (a == "--decode-only") o.decode_only = true;
    else if (a == "--install-vcam") o.install_vcam = true;
    else if (a == "--uninstall-vcam") o.uninstall_vcam = true;
    else if (a == "--uninstall-vcam-user") o.uninstall_vcam_user = true;
    else if (a == "--uninstall-vcam-machine") o.uninstall_vcam_machine = true;
    else if (a == "--install-logon-task") o.logon_task_install = true;
    else if (a == "--install-logon-task-active-user") o.logon_task_active_user = true;
    else if (a == "--remove-logon-task") o.logon_task_remove = true;
    else if (a == "--install-logon-task-for") {
      // Without a usable user name the switch counts as not given at all.
      if (i + 1 < args.size() && !args[i + 1].starts_with("--")) o.logon_task_user = args[++i];
    }
  }
  if (o.no_preview) o.preview = false;
  return out;
}

RunMode select_mode(const CommandLineOptions& o) {
  if (o.version) return RunMode::Version;
  if (o.speaker_probe) return RunMode::SpeakerProbe;
  if (o.vdisplay_probe) return RunMode::DisplayProbe;
  if (o.vmic_probe) return RunMode::MicProbe;
  if (o.pipeline_selftest || o.preview_selftest) return RunMode::PipelineSelftest;
  if (o.install_vcam || o.uninstall_vcam || o.uninstall_vcam_machine || o.uninstall_vcam_user)
    return RunMode::CameraInstall;
  if (o.scan_mode) return RunMode::Scan;
  if (o.logon_task_install || o.logon_task_remove || o.logon_task_active_user ||
      o.logon_task_user)
    return RunMode::LogonTask;
  if (o.doctor_mode) return RunMode::Doctor;
  if (o.link_probe_path) return RunMode::LinkProbe;
  if (o.audio_selftest) return RunMode::AudioSelftest;
  if (o.vcam_selftest) return RunMode::CameraSelftest;
  return RunMode::Normal;
}

bool logon_task_installs(const CommandLineOptions& o) {
  return !(o.logon_task_remove && !o.logon_task_install && !o.logon_task_user &&
           !o.logon_task_active_user);
}

std::string console_help_text() {
  std::string out(pick_text("While running, type these console commands (then Enter):",
                            "运行时可以输入下面这些控制台命令（回车确认）："));
  out += '\n';
  append_rows(out, kConsoleRows, 20);
  return out;
}

std::string usage_text() {
  std::string out = "Myrtlewave for Windows\n\n";
  out += pick_text("Usage:", "用法：");
  out += '\n';
  append_rows(out, kMainRows, 13);
  out += '\n';
  out += console_help_text();
  out += '\n';
  out += pick_text("Run the Myrtlewave iOS app first; both devices must share the same WiFi.",
                   "请先打开 Myrtlewave iOS app；两台设备必须在同一 WiFi 下。");
  out += "\n\n";
  out += pick_text(
      "If it will not connect: choose \"Why not connected\" in the tray menu. It names the cause "
      "and what to do about it, so you do not need any of these flags.",
      "连不上时：托盘菜单里点「为什么连不上」—— 它会直接告诉你原因和该做什么，不需要记这些参数。");
  out += '\n';
  append_rows(out, kTroubleRows, 21);
  out += '\n';
  out += pick_text(
      "Self-checks (no phone needed — use these to confirm this PC is set up; a release build "
      "omits the fake iPhone, so build with --features selftest):",
      "自检（不需要手机，用来确认这台电脑装好了；发布版不含假 iPhone，需要 --features selftest）：");
  out += '\n';
  append_rows(out, kSelfCheckRows, 19);
  return out;
}

}  // namespace mw::app
