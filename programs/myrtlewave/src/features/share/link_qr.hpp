// The share-code window: the share link as a QR code, the code in large type, the link in small
// type and the "Stop sharing" button. The tray owns the window's life (opens, raises, rebuilds
// and closes it); this file is its content and procedure, and the process-wide snapshot that
// the tray stores before it touches the window.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control_layout.hpp"
#include "mw/app/ui_state.hpp"
#include "mw/win/windowing.hpp"

namespace mw::app {

inline constexpr char16_t kShareWindowClass[] = u"MyrtlewaveLinkShare";
inline constexpr int kShareWindowWidth = 340;
inline constexpr int kShareWindowHeight = 400;
inline constexpr int kQrSide = 168;

enum ShareControl : int { kShareTitle = 1, kShareQr = 2, kShareCode = 3, kShareLink = 4, kShareStop = 5, kShareWaiting = 6 };

// What the window shows: none without a share; with a share that has no code yet both fields
// are absent.
using ShareWindowSnapshot = std::optional<Sharing>;

void set_share_window_state(ShareWindowSnapshot snapshot);
ShareWindowSnapshot share_window_state();
// The link the window currently shows as a QR code.
std::optional<std::string> shown_share_link();
void set_shown_share_link(std::optional<std::string> link);
// The tray's question on a share change: must the open window be rebuilt?
bool share_window_needs_rebuild(const ShareWindowSnapshot& snapshot);

// "123 456" for six characters, else the code unchanged.
std::string format_share_code(std::string_view code);
// The link without every leading "https://", then without every leading "http://".
std::string display_share_link(std::string_view link);
std::string share_window_title(bool chinese);

// The controls for a client area of the given size; `qr_made` tells whether the link's image
// could be made (control 2 is left out otherwise).
std::vector<ControlSpec> share_window_layout(const ShareWindowSnapshot& snapshot, int client_width,
                                             int client_height, bool qr_made, bool chinese);
// The palette entry each control's text is painted with.
Tone share_window_text_tone(int id);

// The link as a 168 × 168 opaque picture (0xFFRRGGBB, rows top down): level M, a quiet zone of
// four modules, whole-pixel modules centred on white.
struct QrPicture {
  std::vector<std::uint32_t> pixels;  // kQrSide × kQrSide
  int modules = 0;                    // per side, without the quiet zone
  int module_pixels = 0;
};
std::expected<QrPicture, std::string> make_share_qr(std::string_view link);

// ---- the window (tray thread) ------------------------------------------------------------------
// The snapshot the window shows for the UI state's share code.
ShareWindowSnapshot share_window_snapshot(const ShareCodeState& state);
// Takes away controls 1 to 6 and lays them out again from the stored snapshot; the shown link
// becomes the snapshot's.
void build_share_window(win::HWND window);
win::LRESULT share_window_proc(win::HWND window, win::UINT message, win::WPARAM w_param, win::LPARAM l_param);
// The tray's show-share-window message: store the state, then raise and rebuild the open
// window or open a new one.
void show_share_window(const ShareCodeState& state);
// The tray's share-changed message: store the state; an open window closes when the share has
// ended and is rebuilt when its link changed.
void share_window_changed(const ShareCodeState& state);

}  // namespace mw::app
