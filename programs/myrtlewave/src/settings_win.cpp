#include "settings_win.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "control_window.hpp"
#include "features/look.hpp"
#include "features/update.hpp"
#include "mw/app/language.hpp"
#include "mw/base/text.hpp"
#include "mw/os/product_folders.hpp"
#include "mw/os/system_commands.hpp"
#include "mw/net/network.hpp"
#include "mw/vcam/virtual_camera.hpp"

namespace mw::app {
namespace {

struct Text {
  std::string_view zh;
  std::string_view en;
  std::string pick(bool chinese) const { return std::string(chinese ? zh : en); }
};

constexpr Text kHeadingNotifications{"通知", "Notifications"};
constexpr Text kRowForward{"把通知转发到手机", "Forward notifications to the phone"};
constexpr Text kLabelNever{"以下应用不会被转发（名字包含即可）", "Never forwarded (name contains)"};
constexpr Text kEmptyPlaceholder{"没有排除的应用。", "No excluded apps."};
constexpr Text kEmptyExplanation{"目前没有排除任何应用，Windows 上所有通知都会转发（默认关闭中继）。", "Nothing is excluded yet, so every Windows notification would be relayed (the relay is off by default)."};
constexpr Text kListHint{"名字里包含这段文字的应用会被排除（不区分大小写）。", "Any app whose name contains this text is excluded (case-insensitive)."};
constexpr Text kAdd{"添加", "Add"};
constexpr Text kRemove{"移除", "Remove"};
constexpr Text kHeadingPhones{"已配对的手机", "Paired phones"};
constexpr Text kNoPhones{"还没有配对过手机。", "No phones paired yet."};
constexpr Text kForget{"忘记选中的手机", "Forget the selected phone"};
constexpr Text kCameraRegistered{"虚拟摄像头：已注册（在相机、Zoom、OBS 里可选）", "Virtual camera: registered (available in Camera, Zoom, OBS)"};
constexpr Text kCameraNotRegistered{"虚拟摄像头：未注册。注册一次，这台电脑的任何程序都能把它当摄像头。", "Virtual camera: not registered. Install it once and any app on this PC can treat it as a camera."};
constexpr Text kInstallCamera{"安装虚拟摄像头（需要允许管理员提示）", "Install the virtual camera (allow the admin prompt)"};
constexpr Text kCameraUnsupported{"虚拟摄像头需要 Windows 11 22H2 或更新版本；这个系统版本不支持，装也用不了。", "The virtual camera needs Windows 11 22H2 or newer. This build cannot present one, so installing would not help."};
constexpr Text kQualityLine{"画质：{}（点此切换）", "Quality: {} (click to change)"};
constexpr Text kChange{"切换", "Change"};
constexpr Text kCheckUpdates{"检查更新", "Check for updates"};
constexpr Text kOpenLogs{"打开日志文件夹", "Open the log folder"};
constexpr Text kRowLogin{"开机自动启动", "Start at login"};
constexpr Text kClose{"关闭", "Close"};

struct FormState {
  std::string pending_name;
  std::optional<SettingsNotice> notice;
};
std::mutex g_form_lock;
FormState g_form;

std::string_view quality_name(net::QualityPreset preset, bool chinese) {
  switch (preset) {
    case net::QualityPreset::Hd720: return "720p";
    case net::QualityPreset::Hd1080: return "1080p";
    case net::QualityPreset::Hd1080At60: return "1080p 60";
    case net::QualityPreset::Automatic: break;
  }
  return chinese ? "自动" : "Automatic";
}

net::QualityPreset preset_of(const CameraFormat& f) {
  return net::quality_preset_for(static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height),
                                 static_cast<std::uint32_t>(f.fps));
}

ControlSpec label(int id, std::string text, int x, int y, FontSpec font = kBodyFont) {
  return {id, ControlKind::Static, at(x, y, 520, 20), std::move(text), font};
}
ControlSpec button(int id, std::string text, int x, int y, int width, int height) {
  return {id, ControlKind::Button, at(x, y, width, height), std::move(text), kBodyFont};
}
ControlSpec list_box(int id, int y, int height, std::vector<std::string> items) {
  return {id, ControlKind::ListBox, at(20, y, 520, height), "", kBodyFont, true, std::move(items)};
}

}  // namespace

std::string settings_pending_name() {
  std::lock_guard guard(g_form_lock);
  return g_form.pending_name;
}

void set_settings_notice(std::optional<SettingsNotice> notice) {
  std::lock_guard guard(g_form_lock);
  g_form.notice = std::move(notice);
}

std::optional<SettingsNotice> settings_notice() {
  std::lock_guard guard(g_form_lock);
  return g_form.notice;
}

void reset_settings_form() {
  std::lock_guard guard(g_form_lock);
  g_form = {};
}

SettingsView read_settings_view() {
  SettingsView v;
  v.forwarding = settings_get_forward_notifications().value_or(false);
  v.start_at_login = settings_get_start_at_login().value_or(false);
  v.names = with_settings_hooks([](const SettingsHooks* h) {
    return h ? h->relay_settings().denylist : std::vector<std::string>{};
  });
  v.phones = with_settings_hooks([](const SettingsHooks* h) { return h ? h->paired_phones() : std::vector<std::string>{}; });
  const bool ready = with_settings_hooks([](const SettingsHooks* h) { return h && h->camera_ready(); });
  v.camera = ready ? CameraLine::Registered
                   : vcam::virtual_camera_supported() ? CameraLine::NotRegistered : CameraLine::Unsupported;
  v.format = settings_get_camera_format().value_or(CameraFormat{});
  {
    std::lock_guard guard(g_form_lock);
    v.pending_name = g_form.pending_name;
    v.notice = g_form.notice;
  }
  v.update_line = update::update_status_text();
  return v;
}

std::string settings_window_title(bool chinese) { return fmt::format("Myrtlewave — {}", chinese ? "设置" : "Settings"); }

std::vector<ControlSpec> settings_controls(const SettingsView& v, bool chinese) {
  std::vector<ControlSpec> c;
  c.push_back(label(132, kHeadingNotifications.pick(chinese), 20, 16, kHeadingFont));
  c.push_back({16, ControlKind::Button, at(20, 38, 520, 26), kRowForward.pick(chinese), kBodyFont});
  c.push_back(label(100, kLabelNever.pick(chinese), 20, 66));
  const int h = v.names.empty() ? 56 : 96;
  c.push_back(list_box(12, 86, h, v.names));
  int next_id = 101;
  if (v.names.empty()) {
    c.push_back(label(next_id++, kEmptyPlaceholder.pick(chinese), 28, 94));
    c.push_back(label(next_id++, kEmptyExplanation.pick(chinese), 20, h + 94));
  } else {
    c.push_back(label(next_id++, kListHint.pick(chinese), 20, h + 94));
  }
  c.push_back({13, ControlKind::Edit, at(20, h + 114, 300, 26), v.pending_name, kBodyFont});
  c.push_back(button(10, kAdd.pick(chinese), 328, h + 114, 80, 26));
  c.push_back(button(11, kRemove.pick(chinese), 416, h + 114, 104, 26));
  int y = h + 148;
  if (v.notice) {
    const std::string& text = chinese ? v.notice->chinese : v.notice->english;
    if (!text.empty()) {
      c.push_back(label(next_id++, text, 20, h + 148));
      y = h + 168;
    }
  }
  c.push_back(label(133, kHeadingPhones.pick(chinese), 20, y + 8, kHeadingFont));
  const int p = v.phones.empty() ? 40 : 84;
  c.push_back(list_box(15, y + 28, p, v.phones));
  y += 36;
  if (v.phones.empty()) c.push_back(label(next_id++, kNoPhones.pick(chinese), 28, y));
  y += p;
  c.push_back(button(14, kForget.pick(chinese), 20, y, 180, 26));
  const int camera_id = next_id;
  int q = y + 62;
  switch (v.camera) {
    case CameraLine::Registered: c.push_back(label(camera_id, kCameraRegistered.pick(chinese), 20, y + 40)); break;
    case CameraLine::NotRegistered:
      c.push_back(label(camera_id, kCameraNotRegistered.pick(chinese), 20, y + 40));
      c.push_back(button(17, kInstallCamera.pick(chinese), 20, y + 62, 300, 26));
      q = y + 94;
      break;
    case CameraLine::Unsupported: c.push_back(label(camera_id, kCameraUnsupported.pick(chinese), 20, y + 40)); break;
  }
  c.push_back(label(camera_id + 1,
                    fmt::format(fmt::runtime(kQualityLine.pick(chinese)), quality_name(preset_of(v.format), chinese)),
                    20, q));
  c.push_back(button(18, kChange.pick(chinese), 200, q - 4, 90, 26));
  int r = q + 30;
  if (!v.update_line.empty()) {
    c.push_back(label(camera_id + 2, v.update_line, 20, q + 30));
    r = q + 50;
  }
  c.push_back(button(21, kCheckUpdates.pick(chinese), 20, r, 160, 26));
  c.push_back(button(22, kOpenLogs.pick(chinese), 190, r, 160, 26));
  c.push_back({19, ControlKind::Button, at(20, r + 34, 520, 26), kRowLogin.pick(chinese), kBodyFont});
  c.push_back(button(20, kClose.pick(chinese), 400, r + 68, 120, 30));
  return c;
}

Tone settings_text_tone(int id) {
  if (id >= 132 && id <= 139) return Tone::text;
  if (id >= 100 && id <= 131) return Tone::text_secondary;
  return Tone::text_faint;
}

CameraFormat next_camera_format(const CameraFormat& current) {
  switch (preset_of(current)) {
    case net::QualityPreset::Automatic: return {1280, 720, 30};
    case net::QualityPreset::Hd720: return {1920, 1080, 30};
    case net::QualityPreset::Hd1080: return {1920, 1080, 60};
    case net::QualityPreset::Hd1080At60: break;
  }
  return {0, 0, 0};
}

SettingsAfter run_settings_command(int id, const SettingsInputs& in) {
  switch (id) {
    case 10: {
      {
        std::lock_guard guard(g_form_lock);
        g_form.pending_name = in.name_box;
      }
      const auto notice = with_settings_hooks([&](const SettingsHooks* h) -> std::optional<std::optional<SettingsNotice>> {
        if (!h) return std::nullopt;
        return h->add_name(in.name_box);
      });
      if (notice) {
        std::lock_guard guard(g_form_lock);
        g_form.notice = *notice;
        if (!*notice) g_form.pending_name.clear();
      }
      return SettingsAfter::Rebuild;
    }
    case 11:
      if (in.selected_name)
        with_settings_hooks([&](const SettingsHooks* h) {
          if (h) h->remove_name(*in.selected_name);
        });
      return SettingsAfter::Rebuild;
    case 14:
      if (in.selected_phone)
        with_settings_hooks([&](const SettingsHooks* h) {
          if (h) h->forget_phone(*in.selected_phone);
        });
      return SettingsAfter::Rebuild;
    case 16: settings_set_forward_notifications(!settings_get_forward_notifications().value_or(false)); return SettingsAfter::Rebuild;
    case 17: {
      auto notice = with_settings_hooks([](const SettingsHooks* h) -> std::optional<SettingsNotice> {
        return h ? h->install_camera() : std::nullopt;
      });
      set_settings_notice(std::move(notice));
      return SettingsAfter::Rebuild;
    }
    case 18: settings_set_camera_format(next_camera_format(settings_get_camera_format().value_or(CameraFormat{}))); return SettingsAfter::Rebuild;
    case 19: settings_set_start_at_login(!settings_get_start_at_login().value_or(false)); return SettingsAfter::Rebuild;
    case 20: return SettingsAfter::Close;
    case 21: settings_check_for_updates(); return SettingsAfter::Rebuild;
    case 22: return SettingsAfter::OpenLogFolder;
    default: return SettingsAfter::Default;
  }
}

namespace {

constexpr const char16_t* kSettingsClass = u"MyrtlewaveSettings";
constexpr win::UINT kRebuild = win::wm_app + 1;  // posted by the update check

// The check-box rows' states, [0] forwarding and [1] start at login, written at every build and
// read when the rows are drawn.
std::atomic<bool> g_checked[2];

std::optional<std::string> selected_list_text(win::HWND window, int list) {
  win::HWND box = win::get_dlg_item(window, list);
  if (!box) return std::nullopt;
  const win::LRESULT index = win::send_message(box, win::lb_getcursel, 0, 0);
  if (index < 0) return std::nullopt;
  const win::LRESULT length = win::send_message(box, win::lb_gettextlen, static_cast<win::WPARAM>(index), 0);
  if (length < 0) return std::nullopt;
  std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
  const win::LRESULT copied = win::send_message(box, win::lb_gettext, static_cast<win::WPARAM>(index),
                                                reinterpret_cast<win::LPARAM>(text.data()));
  text.resize(copied < 0 ? 0 : static_cast<std::size_t>(copied));
  return utf16_to_utf8_lossy(text);
}

std::string window_text(win::HWND control) {
  if (!control) return {};
  const int length = win::get_window_text_length(control);
  if (length <= 0) return {};
  std::u16string buffer(static_cast<std::size_t>(length) + 1, u'\0');
  const int copied = win::get_window_text(control, buffer.data(), length + 1);
  buffer.resize(copied < 0 ? 0 : static_cast<std::size_t>(copied));
  return utf16_to_utf8_lossy(buffer);
}

void build_settings_controls(win::HWND window) {
  // Through 22, not 20: the two update buttons are rebuilt too and would otherwise pile up.
  destroy_children(window, 10, 22);
  destroy_children(window, 100, 139);
  const SettingsView view = read_settings_view();
  g_checked[0] = view.forwarding;
  g_checked[1] = view.start_at_login;
  (void)create_controls(window, settings_controls(view, chinese_ui()));
}

// A check-box row: a 16-pixel rounded box, its tick when checked, and the text 26 pixels in.
void draw_check_row(const win::DRAWITEMSTRUCT& item, bool checked) {
  const Palette& p = theme_palette();
  const bool disabled = (item.itemState & win::ods_disabled) != 0;
  const win::COLORREF fill = !checked ? p.background : disabled ? p.border : p.accent;
  const win::COLORREF outline = !checked ? p.border : disabled ? p.border : p.accent;
  const win::RECT& r = item.rcItem;
  const int box_top = r.top + (r.bottom - r.top - 16) / 2;
  win::HPEN pen = win::create_pen(win::ps_solid, 1, outline);
  const win::HGDIOBJ old_pen = win::select_object(item.hDC, pen);
  const win::HGDIOBJ old_brush = win::select_object(item.hDC, solid_brush(fill));
  (void)win::round_rect(item.hDC, r.left, box_top, r.left + 16, box_top + 16, 5, 5);
  if (checked) {
    win::HPEN tick = win::create_pen(win::ps_solid, 2, p.on_accent);
    (void)win::select_object(item.hDC, tick);
    (void)win::move_to_ex(item.hDC, r.left + 4, box_top + 8, nullptr);
    (void)win::line_to(item.hDC, r.left + 7, box_top + 11);
    (void)win::line_to(item.hDC, r.left + 12, box_top + 4);
    (void)win::select_object(item.hDC, pen);
    (void)win::delete_object(tick);
  }
  (void)win::select_object(item.hDC, old_pen);
  (void)win::select_object(item.hDC, old_brush);
  (void)win::delete_object(pen);
  char16_t text[256] = {};
  const int length = std::max(0, win::get_window_text(item.hwndItem, text, 256));
  win::RECT text_rect = r;
  text_rect.left += 26;
  (void)win::set_bk_mode(item.hDC, win::transparent);
  (void)win::set_text_color(item.hDC, disabled ? p.text_faint : p.text);
  (void)win::draw_text(item.hDC, text, length, &text_rect, win::dt_singleline | win::dt_vcenter);
}

win::LRESULT answer_field_colour(win::WPARAM dc_param) {
  auto* dc = reinterpret_cast<win::HDC>(dc_param);
  const Palette& p = theme_palette();
  (void)win::set_text_color(dc, p.text);
  (void)win::set_bk_mode(dc, win::transparent);
  (void)win::set_bk_color(dc, p.background);
  return reinterpret_cast<win::LRESULT>(solid_brush(p.background));
}

win::LRESULT settings_wnd_proc(win::HWND window, win::UINT message, win::WPARAM w_param, win::LPARAM l_param) {
  switch (message) {
    case win::wm_create:
      apply_window_theme(window);
      build_settings_controls(window);
      return 0;
    case kRebuild: build_settings_controls(window); return 0;
    case win::wm_drawitem:
      if (l_param) {
        const auto* item = reinterpret_cast<const win::DRAWITEMSTRUCT*>(l_param);
        if (item->CtlID == 16 || item->CtlID == 19)
          draw_check_row(*item, g_checked[item->CtlID == 16 ? 0 : 1]);
        else
          paint_rounded_button(*item, true);
      }
      return 1;
    case win::wm_ctlcoloredit:
    case win::wm_ctlcolorlistbox:
    case win::wm_ctlcolorbtn: return answer_field_colour(w_param);
    case win::wm_ctlcolorstatic:
      return answer_static_colour(w_param, settings_text_tone(win::get_dlg_ctrl_id(reinterpret_cast<win::HWND>(l_param))));
    case win::wm_command: {
      const int id = win::loword(w_param);
      SettingsInputs inputs;
      if (id == 10) inputs.name_box = window_text(win::get_dlg_item(window, 13));
      if (id == 11) inputs.selected_name = selected_list_text(window, 12);
      if (id == 14) inputs.selected_phone = selected_list_text(window, 15);
      switch (run_settings_command(id, inputs)) {
        case SettingsAfter::Rebuild: build_settings_controls(window); return 0;
        case SettingsAfter::Close: (void)win::destroy_window(window); return 0;
        case SettingsAfter::OpenLogFolder:
          if (auto folder = os::local_app_data_folder()) os::open_in_explorer(*folder);
          return 0;
        case SettingsAfter::Default: break;
      }
      break;
    }
    case win::wm_close: (void)win::destroy_window(window); return 0;
    case win::wm_destroy: install_settings_hooks(std::nullopt); return 0;
    default: break;
  }
  return win::def_window_proc(window, message, w_param, l_param);
}

}  // namespace

void show_settings() {
  SettingsHooks fresh = settings_hooks_factory()();
  if (raise_existing(kSettingsClass)) return;
  install_settings_hooks(std::move(fresh));
  // The palette's background as the class brush: without one the dark palette's white headings
  // would stand on whatever the client showed before (white on a fresh window).
  (void)open_program_window(kSettingsClass, settings_wnd_proc, solid_brush(theme_palette().background),
                            settings_window_title(chinese_ui()), 560, 620);
}

}  // namespace mw::app
