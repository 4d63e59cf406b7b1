#include "wizard.hpp"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "control_window.hpp"
#include "features/look.hpp"
#include "mw/app/language.hpp"

#include "features/elevate.hpp"
#include "mw/audio/core_audio_output.hpp"
#include "mw/audio/output.hpp"
#include "mw/base/files.hpp"
#include "mw/base/text.hpp"
#include "mw/os/logon_task.hpp"
#include "mw/vcam/camera_registration.hpp"
#include "mw/vcam/virtual_camera.hpp"
#include "mw/win/clock.hpp"
#include "mw/win/desktop.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/shell.hpp"

namespace mw::app {
namespace {

struct Text {
  std::string_view zh;
  std::string_view en;
  std::string_view pick(bool chinese) const { return chinese ? zh : en; }
};

constexpr Text kWelcomeTitle{"欢迎",
    "Welcome"};
constexpr Text kWelcomeBody{"Myrtlewave 把你的 iPhone 变成这台电脑的摄像头、麦克风、触控板和键盘。\n下面几步检查一下这台电脑准备好了没有，大约需要一分钟。",
    "Myrtlewave turns your iPhone into this PC's camera, microphone, trackpad and keyboard.\nThe next few steps check that this PC is ready. It takes about a minute."};
constexpr Text kInputTitle{"触控板和键盘",
    "Trackpad and keyboard"};
constexpr Text kInputElevated{"可以。以管理员身份运行，能控制包括管理员程序在内的所有窗口。",
    "Ready. Running elevated, so it can drive every window including other admin apps."};
constexpr Text kInputMedium{"可以。普通窗口都能控制；已经是管理员权限的窗口不能。\n在设置里打开「开机自动启动」，下次登录后就能控制所有窗口。",
    "Ready. Ordinary windows can be driven; windows already running as administrator cannot.\nTurn on \"Start at login\" in Settings and every window can be driven from the next login."};
constexpr Text kInputLow{"不行：系统以低权限模式启动了本程序，无法向大多数窗口发送输入。\n请用管理员身份运行一次。",
    "Not yet: this program started at low integrity, so it cannot send input to most windows. Run it once as administrator."};
constexpr Text kInputAction{"以管理员身份重试",
    "Retry as administrator"};
constexpr Text kCameraTitle{"虚拟摄像头",
    "Virtual camera"};
constexpr Text kCameraMissing{"还没注册。注册会写系统级的 COM 配置，需要一次管理员确认。\n装好之后，这台电脑的任何程序都能把它当成摄像头。",
    "Not registered yet. Registering writes a machine-wide COM entry and needs one administrator confirmation. Once installed, any app on this PC can treat it as a camera."};
constexpr Text kCameraRegistered{"已注册。相机应用、Zoom、OBS 里都能选到「Myrtlewave Camera」。",
    "Registered — Camera, Zoom and OBS can all choose \"Myrtlewave Camera\"."};
constexpr Text kCameraAction{"安装虚拟摄像头",
    "Install the virtual camera"};
constexpr Text kMicTitle{"虚拟麦克风",
    "Virtual microphone"};
constexpr Text kCableMissing{"想让会议软件（Zoom / Teams / OBS）把手机当麦克风，需要先装一个免费的虚拟声卡。\n点下面的按钮打开下载页，装一次（一次管理员确认）即可；之后 Myrtlewave 会自动接好。\n现在不装也行——点「下一步」就能完成设置，以后在托盘菜单里随时再装。",
    "For Zoom / Teams / OBS to use the phone as a microphone, install a free virtual audio cable first.\nThe button opens its download page; install it once (one admin confirmation), then Myrtlewave wires it up for you.\nYou can skip it for now — click Next to finish setup, and install it any time later from the tray menu."};
constexpr Text kCablePresent{"已装虚拟声卡。手机麦克风会自动接进去；在 Zoom 的「输入」里选「CABLE Output」。",
    "A virtual audio cable is installed. The phone's mic feeds it automatically — pick \"CABLE Output\" as Zoom's input."};
constexpr Text kCableAction{"获取虚拟声卡（免费）",
    "Get a virtual audio cable (free)"};
constexpr Text kLoginTitle{"开机自动启动",
    "Start at login"};
constexpr Text kLoginOff{"未开启。想让它每次登录后自动运行，可以在托盘菜单里勾选。",
    "Off. To have it start every time you log in, tick it in the tray menu."};
constexpr Text kLoginOn{"已开启，登录后会自动运行。",
    "On — Myrtlewave starts when you log in."};
constexpr Text kReadyTitle{"可以开始了",
    "You are ready"};
constexpr Text kReadyBody{"全部就绪。Myrtlewave 平时住在右下角通知区域（托盘）的图标里——点它就能连接 iPhone、看预览、改设置。\n现在点「完成」关闭这个窗口，然后在 iPhone 上打开 Myrtlewave 开始吧。\n手机上还没装？托盘菜单里有「获取 iPhone 版」，扫码就能装。",
    "You're all set. Myrtlewave lives in the tray icon at the bottom-right — click it to connect your iPhone, open the preview, or change settings.\nClick Finish to close this window, then open Myrtlewave on your iPhone to start.\nNot installed on the phone yet? The tray menu has \"Get the iPhone app\" — scan and it installs."};

constexpr Text kBack{"上一步", "Back"};
constexpr Text kNext{"下一步", "Next"};
constexpr Text kFinish{"完成", "Finish"};
constexpr Text kOptional{" · 可选", " · Optional"};

struct StepTexts {
  Text title;
  Text body;
  std::optional<Text> action;
  bool optional = false;
};

StepTexts step_texts(int step, const WizardReadiness& r) {
  switch (step) {
    case 0: return {kWelcomeTitle, kWelcomeBody, std::nullopt};
    case 1: {
      if (r.integrity == 0) return {kInputTitle, kInputElevated, std::nullopt};
      if (r.integrity == 2) return {kInputTitle, kInputLow, kInputAction};
      return {kInputTitle, kInputMedium, std::nullopt};
    }
    case 2:
      if (r.camera_missing) return {kCameraTitle, kCameraMissing, kCameraAction};
      return {kCameraTitle, kCameraRegistered, std::nullopt};
    case 3:
      if (r.cable_missing) return {kMicTitle, kCableMissing, kCableAction, true};
      return {kMicTitle, kCablePresent, std::nullopt, true};
    case 4: return {kLoginTitle, r.autostart ? kLoginOn : kLoginOff, std::nullopt, true};
    default: return {kReadyTitle, kReadyBody, std::nullopt};
  }
}

// The address without "scheme://", as the failure text shows it.
std::string_view without_scheme(std::string_view url) {
  const auto at = url.find("://");
  return at == std::string_view::npos ? url : url.substr(at + 3);
}

}  // namespace

std::string wizard_window_title(bool chinese) {
  return fmt::format("Myrtlewave — {}", chinese ? "首次设置" : "Setup");
}

std::vector<ControlSpec> wizard_controls(int step, const WizardReadiness& readiness,
                                         const std::optional<WizardResult>& result, int width, int height,
                                         bool chinese) {
  const int w = width;
  const int h = height;
  const StepTexts t = step_texts(step, readiness);
  std::string title(t.title.pick(chinese));
  if (t.optional) title += kOptional.pick(chinese);
  const std::string counter =
      chinese ? fmt::format("第 {} / {} 步", step + 1, kWizardSteps) : fmt::format("Step {} of {}", step + 1, kWizardSteps);

  std::vector<ControlSpec> c;
  c.push_back({5, ControlKind::Static, {24, 24, w - 24, 54}, std::move(title), kTitleFont});
  c.push_back({6, ControlKind::Static, {24, 58, w - 24, 76}, counter, kSmallFont});
  c.push_back({7, ControlKind::Static, {24, 88, w - 24, 88 + std::max(h - 176, 80)}, std::string(t.body.pick(chinese)),
               kBodyFont});
  c.push_back({9, ControlKind::Static, {24, h - 76, w - 24, h - 75}, "", std::nullopt});
  c.push_back({2, ControlKind::Button, {24, h - 60, 140, h - 24}, std::string(kBack.pick(chinese)), kBodyFont,
               step >= 1});
  if (t.action)
    c.push_back({4, ControlKind::Button, {148, h - 60, 372, h - 24}, std::string(t.action->pick(chinese)), kBodyFont});
  if (result)
    c.push_back({8, ControlKind::Static, {24, h - 104, w - 24, h - 84}, chinese ? result->first : result->second,
                 kSmallFont});
  const bool blocked = (step == 1 && readiness.integrity == 2) || (step == 2 && readiness.camera_missing);
  c.push_back({1, ControlKind::Button, {w - 140, h - 60, w - 24, h - 24},
               std::string((step == kWizardSteps - 1 ? kFinish : kNext).pick(chinese)), kStrongFont, !blocked});
  return c;
}

Tone wizard_text_tone(int id) {
  switch (id) {
    case 6: return Tone::text_faint;
    case 7: return Tone::text_secondary;
    case 8: return Tone::attention;
    case 9: return Tone::border;
    default: return Tone::text;
  }
}

std::optional<WizardResult> wizard_step_action(int step, const WizardServices& s) {
  if (step != 3) return install_camera_from_tray(s.camera);
  if (s.open_page(s.cable_page) > 32)
    return WizardResult{"已打开下载页。装好虚拟声卡后回到这里，它就会变成「已装」。",
                        "The download page is open. Once the cable is installed, come back here and it will read as "
                        "installed."};
  const std::string_view shown = without_scheme(s.cable_page);
  return WizardResult{fmt::format("打不开浏览器。请手动访问 {}。", shown),
                      fmt::format("Could not open a browser. Visit {} yourself.", shown)};
}

WizardServices system_wizard_services() {
  WizardServices s;
  s.readiness = [] {
    WizardReadiness r;
    r.camera_missing = !(vcam::camera_registration_status() && vcam::virtual_camera_supported());
    {
      const std::unique_ptr<audio::OutputHost> host = audio::make_core_audio_output_host();
      const std::vector<std::string> names = host ? audio::list_output_devices(*host) : std::vector<std::string>{};
      r.cable_missing = !audio::find_virtual_cable_output(names);
    }
    r.autostart = os::autostart_enabled();
    r.integrity = static_cast<std::uint8_t>(elevate::token_integrity_level());
    return r;
  };
  s.camera = system_install_services();
  s.open_page = [](const std::string& url) -> std::intptr_t {
    return win::shell_execute(nullptr, u"open", utf8_to_utf16_lossy(url), u"", u"", win::sw_shownormal);
  };
  s.cable_page = MW_CABLE_DOWNLOAD_PAGE;
  return s;
}

std::optional<std::filesystem::path> wizard_marker_path() {
  auto folder = win::product_folder("APPDATA");
  if (!folder) return std::nullopt;
  return *folder / "wizard-seen";
}

bool first_run_wizard(const TrayWindowCell& cell) {
  if (auto marker = wizard_marker_path()) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(*marker, ec)) return false;
    // Written before the wizard shows, so a crash on the way does not offer it again and again.
    (void)mw::create_directories(marker->parent_path());
    (void)write_file_atomic(*marker, "1");
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (void* window = cell.window.load()) {
      (void)win::post_message(static_cast<win::HWND>(window), 0x8003, 0, 0);
      return true;
    }
    win::sleep(10);
  }
  return false;
}

namespace {

constexpr const char16_t* kWizardClass = u"MyrtlewaveWizard";

// The state outlives the window: a second "Run setup again…" while it is open keeps its step.
struct WizardState {
  std::optional<WizardResult> result;
  int step = 0;
  WizardReadiness readiness;
};
std::mutex g_state_lock;
std::optional<WizardState> g_state;

std::mutex g_services_lock;
std::optional<WizardServices> g_services;

WizardServices wizard_services() {
  std::lock_guard guard(g_services_lock);
  if (!g_services) g_services = system_wizard_services();
  return *g_services;
}

bool wizard_trace() { return win::get_environment_variable("MW_WIZARD_TRACE").has_value(); }

// A step change clears the last action's result.
void set_step(int step) {
  std::lock_guard guard(g_state_lock);
  if (!g_state) return;
  g_state->step = step;
  g_state->result.reset();
}

void build_wizard_controls(win::HWND window) {
  destroy_children(window, 1, 9);
  const WizardReadiness readiness = wizard_services().readiness();
  std::optional<WizardState> state;
  {
    std::lock_guard guard(g_state_lock);
    if (g_state) g_state->readiness = readiness;
    state = g_state;
  }
  if (!state) {
    if (wizard_trace()) std::fputs("[wizard] build_controls: STATE is None — nothing to draw\n", stderr);
    return;
  }
  const auto [width, height] = client_size(window);
  (void)create_controls(window, wizard_controls(state->step, state->readiness, state->result, width, height,
                                                chinese_ui()));
  (void)win::invalidate_rect(window, nullptr, true);
}

win::LRESULT answer_divider_colour(win::WPARAM dc_param) {
  auto* dc = reinterpret_cast<win::HDC>(dc_param);
  const win::COLORREF border = theme_palette().border;
  (void)win::set_text_color(dc, border);
  (void)win::set_bk_color(dc, border);
  return reinterpret_cast<win::LRESULT>(solid_brush(border));
}

win::LRESULT wizard_wnd_proc(win::HWND window, win::UINT message, win::WPARAM w_param, win::LPARAM l_param) {
  switch (message) {
    case win::wm_create:
      apply_window_theme(window);
      build_wizard_controls(window);
      return 0;
    case win::wm_close: (void)win::destroy_window(window); return 0;
    case win::wm_destroy: return 0;  // the state stays for the next opening
    case win::wm_drawitem:
      if (l_param) {
        const auto* item = reinterpret_cast<const win::DRAWITEMSTRUCT*>(l_param);
        paint_rounded_button(*item, item->CtlID != 1);
      }
      return 1;
    case win::wm_ctlcolorstatic: {
      const int id = win::get_dlg_ctrl_id(reinterpret_cast<win::HWND>(l_param));
      // The empty 1-pixel divider paints as a line in `border`.
      if (id == 9) return answer_divider_colour(w_param);
      return answer_static_colour(w_param, wizard_text_tone(id));
    }
    case win::wm_command: {
      const int step = wizard_current_step();
      switch (win::loword(w_param)) {
        case 1:
          if (step >= kWizardSteps - 1) {
            (void)win::destroy_window(window);
          } else {
            set_step(step + 1);
            build_wizard_controls(window);
          }
          return 0;
        case 2:
          if (step >= 1) {
            set_step(step - 1);
            build_wizard_controls(window);
          }
          return 0;
        case 4: {
          // Run without the lock: the shell or an elevation prompt may keep it waiting.
          std::optional<WizardResult> result = wizard_step_action(step, wizard_services());
          {
            std::lock_guard guard(g_state_lock);
            if (g_state) g_state->result = std::move(result);
          }
          build_wizard_controls(window);
          return 0;
        }
        default: break;
      }
      break;
    }
    default: break;
  }
  return win::def_window_proc(window, message, w_param, l_param);
}

}  // namespace

int wizard_current_step() {
  std::lock_guard guard(g_state_lock);
  return g_state ? g_state->step : 0;
}

void set_wizard_services(std::optional<WizardServices> services) {
  std::lock_guard guard(g_services_lock);
  g_services = std::move(services);
}

void show_wizard() {
  if (raise_existing(kWizardClass)) return;
  const WizardReadiness readiness = wizard_services().readiness();
  {
    std::lock_guard guard(g_state_lock);
    g_state = WizardState{std::nullopt, 0, readiness};
  }
  if (wizard_trace()) std::fputs("[wizard] show: STATE set, creating the window\n", stderr);
  (void)open_program_window(kWizardClass, wizard_wnd_proc, solid_brush(theme_palette().background),
                            wizard_window_title(chinese_ui()), 600, 460);
}

}  // namespace mw::app
