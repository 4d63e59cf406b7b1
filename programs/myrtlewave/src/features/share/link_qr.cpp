#include "link_qr.hpp"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "control_window.hpp"
#include "features/look.hpp"
#include "mw/app/language.hpp"
#include "mw/win/desktop.hpp"
#include "mw/win/gdi.hpp"

namespace mw::app {
namespace {

// The tray's message handler and the window procedure both touch these; each has its own lock.
struct Guarded {
  std::mutex mutex;
  ShareWindowSnapshot snapshot;
  std::optional<std::string> shown_link;
};
Guarded& snapshot_cell() {
  static Guarded g;
  return g;
}
Guarded& shown_cell() {
  static Guarded g;
  return g;
}

constexpr int kSemibold = 600;
constexpr int kNormal = 400;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kBlack = 0xFF000000;
constexpr int kQuietZone = 4;

// The class of the tray's hidden window, which turns "Stop sharing" into the stop command.
constexpr char16_t kTrayWindowClass[] = u"MyrtlewaveTray";

std::string_view strip_all(std::string_view s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

}  // namespace

void set_share_window_state(ShareWindowSnapshot snapshot) {
  auto& c = snapshot_cell();
  std::lock_guard guard(c.mutex);
  c.snapshot = std::move(snapshot);
}

ShareWindowSnapshot share_window_state() {
  auto& c = snapshot_cell();
  std::lock_guard guard(c.mutex);
  return c.snapshot;
}

std::optional<std::string> shown_share_link() {
  auto& c = shown_cell();
  std::lock_guard guard(c.mutex);
  return c.shown_link;
}

void set_shown_share_link(std::optional<std::string> link) {
  auto& c = shown_cell();
  std::lock_guard guard(c.mutex);
  c.shown_link = std::move(link);
}

bool share_window_needs_rebuild(const ShareWindowSnapshot& snapshot) {
  const std::optional<std::string> link = snapshot ? snapshot->link : std::nullopt;
  return link != shown_share_link();
}

std::string format_share_code(std::string_view code) {
  if (code.size() == 6) return fmt::format("{} {}", code.substr(0, 3), code.substr(3));
  return std::string(code);
}

std::string display_share_link(std::string_view link) {
  return std::string(strip_all(strip_all(link, "https://"), "http://"));
}

std::string share_window_title(bool chinese) {
  return fmt::format("Myrtlewave — {}", chinese ? "共享这台电脑" : "Share this PC");
}

std::vector<ControlSpec> share_window_layout(const ShareWindowSnapshot& snapshot, int client_width,
                                             int client_height, bool qr_made, bool chinese) {
  const int w = client_width >= 121 ? client_width - 40 : 80;
  const std::optional<std::string> code = snapshot ? snapshot->code : std::nullopt;
  const std::optional<std::string> link = snapshot ? snapshot->link : std::nullopt;
  std::vector<ControlSpec> out;
  out.push_back({kShareTitle, ControlKind::Static, at(20, 20, w, 26), chinese ? "共享这台电脑" : "Share this PC",
                 FontSpec{20, kSemibold}});
  if (!link) {
    out.push_back({kShareWaiting, ControlKind::CentredStatic, at(20, 58, w, 168),
                   chinese ? "正在准备共享 — 码马上就要好了" : "Preparing to share — the code is on its way",
                   FontSpec{14, kNormal}});
  } else if (qr_made) {
    const int inset = (w - kQrSide) / 2;
    out.push_back({kShareQr, ControlKind::Bitmap, at(inset < 1 ? 20 : 20 + inset, 58, kQrSide, kQrSide), "",
                   std::nullopt});
  }
  out.push_back({kShareCode, ControlKind::Static, at(20, 238, w, 30), code ? format_share_code(*code) : "",
                 FontSpec{22, kSemibold}});
  out.push_back({kShareLink, ControlKind::Static, at(20, 270, w, 18), link ? display_share_link(*link) : "",
                 FontSpec{12, kNormal}});
  out.push_back({kShareStop, ControlKind::Button,
                 at(client_width < 161 ? 20 : client_width - 140, client_height < 295 ? 238 : client_height - 56, 120, 36),
                 chinese ? "停止共享" : "Stop sharing", std::nullopt});
  return out;
}

Tone share_window_text_tone(int id) {
  return id == kShareWaiting || id == kShareLink ? Tone::text_secondary : Tone::text;
}

std::expected<QrPicture, std::string> make_share_qr(std::string_view link) {
  const std::string text(link);
  if (text.empty() || text.find('\0') != std::string::npos) return std::unexpected(std::string("nothing to encode"));
  errno = 0;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!code) return std::unexpected(fmt::format("the link cannot be encoded: {}", std::strerror(errno)));
  const int n = code->width;
  const int m = n + 2 * kQuietZone;
  const int s = std::max(1, kQrSide / m);
  const int offset = m * s > kQrSide ? 0 : (kQrSide - m * s) / 2;
  QrPicture out{std::vector<std::uint32_t>(std::size_t{kQrSide} * kQrSide, kWhite), n, s};
  for (int row = 0; row < n; ++row) {
    for (int col = 0; col < n; ++col) {
      if (!(code->data[row * n + col] & 1)) continue;
      const int top = offset + (row + kQuietZone) * s;
      const int left = offset + (col + kQuietZone) * s;
      for (int y = top; y < std::min(top + s, kQrSide); ++y)
        for (int x = left; x < std::min(left + s, kQrSide); ++x) out.pixels[std::size_t(y) * kQrSide + x] = kBlack;
    }
  }
  return out;
}

namespace {

// The picture as a 32-bit top-down section; null when it cannot be made.
win::HBITMAP make_qr_bitmap(const QrPicture& picture) {
  win::BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(win::BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kQrSide;
  info.bmiHeader.biHeight = -kQrSide;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = win::bi_rgb;
  void* bits = nullptr;
  win::HBITMAP bitmap = win::create_dib_section(nullptr, &info, win::dib_rgb_colors, &bits, win::NULL_HANDLE, 0);
  if (!bitmap) return nullptr;
  if (!bits) {
    (void)win::delete_object(bitmap);
    return nullptr;
  }
  // 0xAARRGGBB in memory order is the section's B, G, R, A.
  std::memcpy(bits, picture.pixels.data(), picture.pixels.size() * sizeof(std::uint32_t));
  return bitmap;
}

}  // namespace

ShareWindowSnapshot share_window_snapshot(const ShareCodeState& state) {
  if (const auto* sharing = std::get_if<Sharing>(&state)) return *sharing;
  return std::nullopt;
}

void build_share_window(win::HWND window) {
  const ShareWindowSnapshot snapshot = share_window_state();
  const std::optional<std::string> link = snapshot ? snapshot->link : std::nullopt;
  delete_static_bitmap(window, kShareQr);
  destroy_children(window, kShareTitle, kShareWaiting);
  win::HBITMAP bitmap = nullptr;
  if (link)
    if (auto picture = make_share_qr(*link)) bitmap = make_qr_bitmap(*picture);
  const auto [width, height] = client_size(window);
  (void)create_controls(window, share_window_layout(snapshot, width, height, bitmap != nullptr, chinese_ui()));
  if (bitmap) {
    win::HWND qr = win::get_dlg_item(window, kShareQr);
    if (qr)
      (void)win::send_message(qr, win::stm_setimage, win::image_bitmap, reinterpret_cast<win::LPARAM>(bitmap));
    else
      (void)win::delete_object(bitmap);
  }
  set_shown_share_link(link);
}

win::LRESULT share_window_proc(win::HWND window, win::UINT message, win::WPARAM w_param, win::LPARAM l_param) {
  switch (message) {
    case win::wm_create:
      apply_window_theme(window);
      build_share_window(window);
      return 0;
    case win::wm_command:
      if (win::loword(w_param) == kShareStop)
        if (win::HWND tray = win::find_window(kTrayWindowClass, nullptr))
          (void)win::post_message(tray, kWmStopSharing, 0, 0);
      return 0;
    case win::wm_ctlcolorstatic: {
      const int id = win::get_dlg_ctrl_id(reinterpret_cast<win::HWND>(l_param));
      return answer_static_colour(w_param, share_window_text_tone(id));
    }
    case win::wm_drawitem:
      // "Stop sharing" is the window's one action: the accent form. A message without its
      // drawing record has nothing to draw.
      if (l_param) paint_rounded_button(*reinterpret_cast<const win::DRAWITEMSTRUCT*>(l_param), false);
      return 1;
    case win::wm_close:
      (void)win::destroy_window(window);
      return 0;
    case win::wm_destroy:
      delete_static_bitmap(window, kShareQr);
      set_shown_share_link(std::nullopt);
      return 0;
    default:
      return win::def_window_proc(window, message, w_param, l_param);
  }
}

void show_share_window(const ShareCodeState& state) {
  set_share_window_state(share_window_snapshot(state));
  if (win::HWND open = win::find_window(kShareWindowClass, nullptr)) {
    build_share_window(open);
    (void)win::invalidate_rect(open, nullptr, true);
    (void)raise_existing(kShareWindowClass);
    return;
  }
  (void)open_program_window(kShareWindowClass, share_window_proc, solid_brush(theme_palette().background),
                            share_window_title(chinese_ui()), kShareWindowWidth, kShareWindowHeight);
}

void share_window_changed(const ShareCodeState& state) {
  const ShareWindowSnapshot snapshot = share_window_snapshot(state);
  set_share_window_state(snapshot);
  win::HWND open = win::find_window(kShareWindowClass, nullptr);
  if (!open) return;
  if (!snapshot) {
    (void)win::destroy_window(open);
    return;
  }
  if (share_window_needs_rebuild(snapshot)) build_share_window(open);
  (void)win::invalidate_rect(open, nullptr, true);
}

}  // namespace mw::app
