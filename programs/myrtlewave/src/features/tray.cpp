#include "features/tray.hpp"

#include <png.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "features/keep_awake.hpp"
#include "features/preferences.hpp"
#include "features/tray_menu.hpp"
#include "features/share/link_qr.hpp"
#include "mw/app/log_file.hpp"
#include "mw/base/text.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/format_message.hpp"
#include "mw/win/gdi.hpp"
#include "mw/win/windowing.hpp"
#include "mw/win/thread_description.hpp"
#include "tray_icon_png.hpp"

namespace mw::app {
namespace {

namespace w = win;

constexpr std::size_t kTooltipChars = 120;
constexpr std::uint32_t kTrayIconId = 1;
constexpr std::uint32_t kTrayIconFlags = w::nif_message | w::nif_icon | w::nif_tip;

std::atomic<std::uint32_t> g_taskbar_created{0};
std::atomic<Clock::rep> g_started{Clock::now().time_since_epoch().count()};

// Read again for every message, so tracing can be switched while the program runs.
bool tracing() { return w::get_environment_variable("MW_TRAY_TRACE").has_value(); }

TrayWindowContext* context_of(w::HWND window) {
  return reinterpret_cast<TrayWindowContext*>(w::get_window_long_ptr(window, w::gwlp_userdata));
}

void err(const TrayWindowContext* c, std::string_view line) {
  if (c && c->output.err)
    c->output.err(line);
  else
    err_line(line);
}

w::NOTIFYICONDATAW icon_data(w::HWND window, const TrayWindowContext& c, std::uint32_t flags, std::string_view tip) {
  w::NOTIFYICONDATAW d{};
  d.cbSize = sizeof(d);
  d.hWnd = window;
  d.uID = kTrayIconId;
  d.uFlags = flags;
  d.uCallbackMessage = kWmTrayCallback;
  d.hIcon = static_cast<w::HICON>(c.icon);
  copy_to_wide_buffer(d.szTip, std::size(d.szTip), tip);
  return d;
}

// The built-in picture as an icon; the stock application icon when any step fails.
w::HICON make_icon() {
  w::HICON icon = nullptr;
  const auto image = load_tray_icon(tray_icon_png());
  if (image && image->width > 0 && image->height > 0 &&
      image->pixels.size() >= std::size_t{image->width} * image->height * 4) {
    if (w::HDC screen = w::get_dc(nullptr)) {
      if (w::HDC memory = w::create_compatible_dc(screen)) {
        w::BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(w::BITMAPINFOHEADER);
        info.bmiHeader.biWidth = static_cast<w::LONG>(image->width);
        info.bmiHeader.biHeight = -static_cast<w::LONG>(image->height);
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = w::bi_rgb;
        void* bits = nullptr;
        w::HBITMAP colour = w::create_dib_section(memory, &info, w::dib_rgb_colors, &bits, w::NULL_HANDLE, 0);
        if (colour && bits) {
          auto* out = static_cast<std::uint8_t*>(bits);
          const std::size_t n = std::size_t{image->width} * image->height;
          for (std::size_t i = 0; i < n; ++i) {
            out[i * 4 + 0] = image->pixels[i * 4 + 2];
            out[i * 4 + 1] = image->pixels[i * 4 + 1];
            out[i * 4 + 2] = image->pixels[i * 4 + 0];
            out[i * 4 + 3] = image->pixels[i * 4 + 3];
          }
          if (w::HBITMAP mask = w::create_bitmap(static_cast<int>(image->width), static_cast<int>(image->height), 1,
                                                 1, nullptr)) {
            const w::ICONINFO icon_info{true, 0, 0, mask, colour};
            icon = w::create_icon_indirect(&icon_info);
            (void)w::delete_object(mask);
          }
        }
        if (colour) (void)w::delete_object(colour);
        (void)w::delete_dc(memory);
      }
      (void)w::release_dc(nullptr, screen);
    }
  }
  if (icon == nullptr) icon = w::load_icon(nullptr, w::idi_application);
  return icon;
}

void add_icon(w::HWND window, TrayWindowContext& c) {
  auto d = icon_data(window, c, kTrayIconFlags, refresh_tray_tooltip(c));
  (void)w::shell_notify_icon(w::nim_add, &d);
}

void refresh(w::HWND window, TrayWindowContext& c) {
  const std::string tip = refresh_tray_tooltip(c);
  auto d = icon_data(window, c, kTrayIconFlags, tip);
  (void)w::shell_notify_icon(w::nim_modify, &d);
  // A broken record has no balloon to show.
  auto balloon = take_pending_balloon(c.ui);
  if (!balloon) return;
  auto info = icon_data(window, c, w::nif_info, tip);
  copy_to_wide_buffer(info.szInfoTitle, std::size(info.szInfoTitle), balloon->first);
  copy_to_wide_buffer(info.szInfo, std::size(info.szInfo), balloon->second);
  info.uTimeout = 0;
  info.dwInfoFlags = w::niif_info;
  (void)w::shell_notify_icon(w::nim_modify, &info);
}

std::string last_error_text() {
  const w::DWORD code = w::get_last_error();
  if (auto text = w::format_message_from_system(code))
    return std::string(trim_white_space(utf16_to_utf8_lossy(*text)));
  return fmt::format("error {}", code);
}

void open_neighbour(TrayWindowContext* c, const std::function<void()>& show) {
  if (c && show) show();
}

void send(TrayWindowContext* c, TrayCommand command) {
  if (c) (void)c->commands.send(std::move(command));
}

}  // namespace

std::string format_tray_tooltip(std::string_view title, std::string_view status) {
  const std::string tip =
      trim_white_space(status).empty() ? std::string(title) : fmt::format("{} — {}", title, status);
  return std::string(first_chars(tip, kTooltipChars));
}

std::string refresh_tray_tooltip(const TrayWindowContext& c) {
  std::string status;
  c.ui.update([&](UiState& s) { status = s.status_text; });
  return format_tray_tooltip(c.title, status);
}

void copy_to_wide_buffer(char16_t* buffer, std::size_t capacity, std::string_view text) {
  std::size_t used = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = decode_utf8(text, pos);
    pos += step.length;
    const std::size_t units = step.code_point > 0xFFFF ? 2 : 1;
    if (used + units + 1 > capacity) break;
    if (units == 2) {
      const char32_t v = step.code_point - 0x10000;
      buffer[used++] = static_cast<char16_t>(0xD800 + (v >> 10));
      buffer[used++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      buffer[used++] = static_cast<char16_t>(step.code_point);
    }
  }
  for (std::size_t i = used; i < capacity; ++i) buffer[i] = 0;
}

std::expected<RgbaImage, std::string> load_tray_icon(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
    return std::unexpected(std::string(image.message));
  // Colour only: RGB is widened to opaque RGBA, grey images are refused.
  if (!(image.format & PNG_FORMAT_FLAG_COLOR)) {
    png_image_free(&image);
    return std::unexpected(std::string("not a colour image"));
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return std::unexpected(why);
  }
  return out;
}

std::span<const std::uint8_t> tray_icon_png() { return {kTrayIconPng, sizeof(kTrayIconPng)}; }

void note_program_start(Clock::time_point started) { g_started.store(started.time_since_epoch().count()); }

std::intptr_t tray_wnd_proc(void* raw_window, std::uint32_t message, std::uintptr_t w_param, std::intptr_t l_param) {
  const auto window = static_cast<w::HWND>(raw_window);
  TrayWindowContext* c = context_of(window);
  if (tracing()) err(c, fmt::format("[tray-msg] 0x{:04X}", message));
  if (message != 0 && message == g_taskbar_created.load()) {
    if (c) {
      add_icon(window, *c);
      err(c, "[tray] Explorer restarted — the icon was re-added to the notification area");
    }
    return 0;
  }
  switch (message) {
    case kWmTrayCallback:
      switch (static_cast<std::uint32_t>(l_param) & 0xFFFF) {
        case w::wm_lbuttonup:
        case w::wm_lbuttondblclk:
        case w::wm_rbuttonup:
        case w::wm_rbuttondblclk:
          show_tray_menu(window);
      }
      return 0;
    case kWmTrayClose:
      (void)w::destroy_window(window);
      return 0;
    case kWmOpenWizard:
      open_neighbour(c, c ? c->services.show_wizard : nullptr);
      return 0;
    case kWmOpenSettings:
      open_neighbour(c, c ? c->services.show_settings : nullptr);
      return 0;
    case kWmOpenSelfcheck:
      open_neighbour(c, c ? c->services.show_selfcheck : nullptr);
      return 0;
    case kWmTrayRefresh:
      if (c) refresh(window, *c);
      return 0;
    case kWmShowShareWindow:
      if (c) show_share_window(clone_share_code(c->ui));
      return 0;
    case kWmShareChanged:
      if (c) share_window_changed(clone_share_code(c->ui));
      return 0;
    case kWmStopSharing:
      send(c, tray::StopSharing{});
      return 0;
    case w::wm_powerbroadcast:
      if (w_param == w::pbt_apmresumesuspend || w_param == w::pbt_apmresumeautomatic) {
        send(c, tray::SystemResumed{});
        return 1;
      }
      break;
    case w::wm_wtssession_change:
      if (w_param == w::wts_session_lock) send(c, tray::SessionLocked{});
      if (w_param == w::wts_session_unlock) send(c, tray::SessionUnlocked{});
      return 0;
    case w::wm_destroy: {
      (void)w::wts_unregister_session_notification(window);
      w::NOTIFYICONDATAW d{};
      d.cbSize = sizeof(d);
      d.hWnd = window;
      d.uID = kTrayIconId;
      (void)w::shell_notify_icon(w::nim_delete, &d);
      w::post_quit_message(0);
      return 0;
    }
    default:
      break;
  }
  return w::def_window_proc(window, message, w_param, l_param);
}

void run_tray_thread(TrayWindowContext context) {
  w::HMODULE module = w::get_module_handle(nullptr);
  if (module == nullptr) return;
  w::WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = [](w::HWND h, w::UINT m, w::WPARAM wp, w::LPARAM lp) -> w::LRESULT {
    return tray_wnd_proc(h, m, wp, lp);
  };
  wc.hInstance = module;
  wc.lpszClassName = u"MyrtlewaveTray";
  if (w::register_class_ex(&wc) == 0) return;
  w::HWND window = w::create_window_ex(0, u"MyrtlewaveTray", u"Myrtlewave tray", 0, 0, 0, 0, 0, nullptr, nullptr,
                                       module, nullptr);
  if (window == nullptr) return;
  context.icon = make_icon();
  if (context.icon == nullptr) return;
  auto owned = std::make_unique<TrayWindowContext>(std::move(context));
  TrayWindowContext& c = *owned;
  (void)w::set_window_long_ptr(window, w::gwlp_userdata, reinterpret_cast<w::LONG_PTR>(owned.get()));
  if (!w::wts_register_session_notification(window, w::notify_for_this_session))
    err(&c, fmt::format("[tray] session lock notifications unavailable: {}", last_error_text()));
  const std::uint32_t taskbar_created = w::register_window_message(u"TaskbarCreated");
  g_taskbar_created.store(taskbar_created);
  if (tracing()) err(&c, fmt::format("[tray] TaskbarCreated = 0x{:04X}", taskbar_created));
  auto d = icon_data(window, c, kTrayIconFlags, format_tray_tooltip(c.title, ""));
  if (!w::shell_notify_icon(w::nim_add, &d)) return;
  c.ui.window->window.exchange(window);

  w::MSG msg{};
  while (w::get_message(&msg, nullptr, 0, 0) > 0) {
    (void)w::translate_message(&msg);
    (void)w::dispatch_message(&msg);
  }
  // The context (sender, state, cell) goes with `owned`; the cell keeps its value.
}

void start_detached_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

std::pair<UiHandle, Receiver<TrayCommand>> start_tray(TrayServices services, const ThreadStarter& start_thread) {
  auto [sender, receiver] = unbounded_channel<TrayCommand>();
  UiHandle ui;
  TrayWindowContext context{"Myrtlewave", ui, std::move(sender), std::move(services), console_output(), nullptr};
  try {
    start_thread([context = std::move(context)]() mutable {
      (void)win::set_thread_description(u"mw-tray");
      run_guarded([&] { run_tray_thread(std::move(context)); });
    });
  } catch (const std::system_error&) {
    // No thread: the sender went with the closure, so the loop sees a closed channel.
  }
  return {std::move(ui), std::move(receiver)};
}

void show_tray_menu(void* raw_window) {
  const auto window = static_cast<w::HWND>(raw_window);
  TrayWindowContext* c = context_of(window);
  if (c == nullptr) return;
  std::optional<UiState> copied = c->ui.snapshot();
  if (!copied) return;  // a broken record shows no menu
  w::HMENU popup = w::create_popup_menu();
  if (popup == nullptr) return;

  MenuSnapshot snap;
  snap.ui = std::move(*copied);
  const TrayServices& s = c->services;
  snap.relay_on = s.notify_relay_enabled && s.notify_relay_enabled();
  snap.speaker = s.speaker_status ? s.speaker_status() : std::nullopt;
  snap.camera_available = s.camera_available && s.camera_available();
  snap.remote_control_active = remote_control_active(unix_micros_now() / 1000);
  snap.keep_awake = keep_awake_requested.load();
  if (s.workspaces) snap.workspaces = s.workspaces();
  const Clock::time_point started{Clock::duration(g_started.load())};
  snap.show_app_hint =
      show_app_hint(started, Clock::now(), snap.features_known(), load_devices().phone_connected_once);

  std::vector<TrayMenuItem> items = build_tray_menu(snap);
  items.insert(items.begin(), TrayMenuItem{snap.ui.status_text, 0, MenuItemKind::Disabled, {}});

  auto append = [&](w::HMENU menu, const TrayMenuItem& item, auto& self) -> void {
    if (item.kind == MenuItemKind::Submenu) {
      w::HMENU sub = w::create_popup_menu();
      if (sub == nullptr) return;
      for (const auto& child : item.children) self(sub, child, self);
      (void)w::append_menu(menu, w::mf_popup, reinterpret_cast<w::UINT_PTR>(sub), utf8_to_utf16_lossy(item.text).c_str());
      return;
    }
    const std::string text = item.kind == MenuItemKind::Header ? fmt::format("— {} —", item.text) : item.text;
    (void)w::append_menu(menu, menu_item_flags(item.id, item.kind, snap), item.id, utf8_to_utf16_lossy(text).c_str());
  };
  for (const auto& item : items) append(popup, item, append);

  w::POINT point{0, 0};
  if (!w::get_cursor_pos(&point)) point = {0, 0};
  (void)w::set_foreground_window(window);
  const int chosen = w::track_popup_menu(popup, w::tpm_returncmd | w::tpm_bottomalign | w::tpm_rightbutton, point.x,
                                         point.y, 0, window, nullptr);
  (void)w::destroy_menu(popup);
  (void)w::post_message(window, w::wm_null, 0, 0);
  dispatch_tray_choice(static_cast<std::uint16_t>(chosen), snap, window, *c);
}

}  // namespace mw::app
