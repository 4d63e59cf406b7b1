// Windows and the processes that own them, as the phone, the share viewers and the workers
// name them: window ids ("<pid>:<handle>") and app ids ("pid:<pid>"), process names,
// target-window descriptions, share targets, bringing a window to the front, whether injected
// input can reach a window, and the phone's window list with thumbnails and the two capture
// primitives of the screen mirror and screen sharing.
//
// Everything is synchronous and keeps no state between calls; trouble is an absent result
// (only focus_window explains itself, because its caller shows the reason to a person).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mw/os/thumbnail.hpp"
#include "mw/protocol/apps_messages.hpp"
#include "mw/win/desktop.hpp"
#include "mw/win/gdi.hpp"

namespace mw::os {

// ---- ids ------------------------------------------------------------------------------------

struct WindowId {
  std::uint32_t pid = 0;
  std::uint64_t handle = 0;
  bool operator==(const WindowId&) const = default;
};

// "<pid>:<handle>": each part an optional '+' and decimal digits that fit (32 and 64 bits).
std::optional<WindowId> parse_window_id(std::string_view text);
// "pid:<pid>", lower case, the number by the same rule.
std::optional<std::uint32_t> parse_app_id(std::string_view text);
std::string window_id_text(std::uint32_t pid, std::uint64_t handle);
std::string app_id_text(std::uint32_t pid);

// ---- processes ------------------------------------------------------------------------------

// The full path of the process's executable.
std::optional<std::string> process_image_path(std::uint32_t pid);
// The executable's file name without its ".exe" endings (case-sensitive; may be empty).
std::optional<std::string> process_display_name(std::uint32_t pid);

struct AppProcess {
  std::uint32_t pid = 0;
  std::string name;
  bool operator==(const AppProcess&) const = default;
};
// Every process that owns a top-level window, visible or not, in the order of its first
// window; this process left out. A name that cannot be read is "pid <n>".
std::vector<AppProcess> list_app_processes();

// The mandatory integrity level of the process's token (0x2000 medium, 0x3000 high).
std::optional<std::uint32_t> process_integrity_level(std::uint32_t pid);

// ---- target windows -------------------------------------------------------------------------

struct TargetWindowInfo {
  std::string id;
  std::string app_id;
  std::string app_name;
  std::string title;
  double origin_x = 0;
  double origin_y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const TargetWindowInfo&) const = default;
};

// The window named by `id` (or the foreground window, given nothing) when it still belongs to
// the id's process and not to this one.
std::optional<TargetWindowInfo> window_info(std::optional<std::string_view> id);

struct AppWindowEntry {
  std::string app_id;
  std::string name;
  std::optional<std::string> main_window_id;
  bool is_active = false;
  bool operator==(const AppWindowEntry&) const = default;
};
// Each app process with its topmost visible titled window.
std::vector<AppWindowEntry> list_app_windows();

// What a share of `target` (an app id or a window id) captures: a window id, or absent.
std::optional<std::string> resolve_share_target(std::string_view target);

// Brings the window to the front before input is injected into it; the reason when it could
// not be done.
std::expected<void, std::string> focus_window(std::string_view id);

enum class TriState { Yes, No, Undecided };
// Whether injected input can reach the window's process: same logon session and an integrity
// level no higher than this process's.
TriState can_inject_into(std::string_view id);

// ---- the window list and capture ----------------------------------------------------------

// The bitmap a capture draws into, kept from picture to picture: a DIB section in a memory
// context, whose pixels are read where the capture left them (no GetDIBits copy) and whose
// memory is not given back and faulted in again for every picture. It grows to the largest
// picture asked of it; a smaller one takes its top-left corner, rows stride() bytes apart.
// Belongs to one thread (the GDI calls are thread-affine).
class CaptureSurface {
 public:
  CaptureSurface() = default;
  ~CaptureSurface();
  CaptureSurface(CaptureSurface&& other) noexcept;
  CaptureSurface& operator=(CaptureSurface&& other) noexcept;

  // At least width x height pixels, grown if need be; false (and nothing held) on failure.
  bool reserve(int width, int height);
  win::HDC screen() const { return screen_; }
  win::HDC memory() const { return memory_; }
  std::uint8_t* pixels() const { return pixels_; }
  std::size_t stride() const { return static_cast<std::size_t>(width_) * 4; }

 private:
  void release();

  win::HDC screen_ = nullptr;
  win::HDC memory_ = nullptr;
  win::HBITMAP section_ = nullptr;
  win::HGDIOBJ previous_ = nullptr;
  std::uint8_t* pixels_ = nullptr;
  int width_ = 0, height_ = 0;
};

// Working memory of captures, reused from picture to picture (the windows of one list, the
// pictures of one share): fresh buffers per picture would pay a zero fill and page faults
// every time.
struct CaptureBuffers {
  CaptureSurface surface;
  mw::Bytes picture;  // the scaled picture (RGB for a thumbnail), or the rows gathered together
};
// A window list's thumbnails also keep their encoder.
struct ThumbnailBuffers : CaptureBuffers {
  ThumbnailEncoder encoder;
};

// A picture held in the buffers it was captured with: valid until their next capture.
struct CapturedView {
  std::span<const std::uint8_t> pixels;  // BGRx, rows width * 4 bytes apart
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What list_windows' enumeration callback fills.
struct WindowEnumState {
  protocol::WindowList* list = nullptr;
  std::size_t thumbnails = 0;
  std::uint32_t own_pid = 0;
  std::uint32_t foreground_pid = 0;
  ThumbnailBuffers buffers;
};
// EnumWindows' callback of list_windows (`param` is a WindowEnumState*); always goes on.
bool collect_window_proc(win::HWND window, win::LPARAM param);

// Every titled, visible top-level window of another process with its thumbnail, then one entry
// ("<pid>:0") for each other window-owning process without such a window.
protocol::WindowList list_windows();

// One window by PrintWindow, or the whole virtual screen by BitBlt.
std::optional<CapturedImage> capture_window(win::HWND window);
std::optional<CapturedImage> capture_screen();
// The same at the size `to` gives for the captured size, box-filtered (mw/base/box_scale.hpp)
// straight out of the capture bitmap, so a scaled picture never costs a full-size copy.
using CaptureSize = std::function<std::pair<std::uint32_t, std::uint32_t>(std::uint32_t width, std::uint32_t height)>;
std::optional<CapturedImage> capture_window(win::HWND window, const CaptureSize& to);
std::optional<CapturedImage> capture_screen(const CaptureSize& to);
// The same into `buffers`: an unscaled picture whose rows lie together in the surface is handed
// out where it was drawn.
std::optional<CapturedView> capture_window(win::HWND window, const CaptureSize& to, CaptureBuffers& buffers);
std::optional<CapturedView> capture_screen(const CaptureSize& to, CaptureBuffers& buffers);
// The capture alone, left where it was drawn: its size, the picture in the surface's top-left
// corner with rows surface.stride() apart, for a caller that scales or converts it itself.
std::optional<std::pair<std::uint32_t, std::uint32_t>> capture_window_into(win::HWND window, CaptureSurface& surface);
std::optional<std::pair<std::uint32_t, std::uint32_t>> capture_screen_into(CaptureSurface& surface);
// A window's thumbnail JPEG, as window_thumbnail_jpeg gives it for capture_window's picture,
// without ever holding the full-size picture.
std::optional<mw::Bytes> capture_window_thumbnail(win::HWND window);
std::optional<mw::Bytes> capture_window_thumbnail(win::HWND window, ThumbnailBuffers& buffers);

}  // namespace mw::os
