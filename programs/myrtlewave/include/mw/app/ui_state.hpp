// The record the main loop shares with the tray thread: what the icon, its tooltip, its menu
// and the share-code window show. The main loop writes almost every field; the tray copies
// what it needs under the lock and works on the copy. Beside it sits the tray window's handle,
// through which any thread wakes the tray with a posted message, and the channel on which the
// tray sends its commands back.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mw/base/channel.hpp"
#include "mw/protocol/messages.hpp"

namespace mw::app {

// The messages the tray window accepts besides the system's.
inline constexpr std::uint32_t kWmApp = 0x8000;
inline constexpr std::uint32_t kWmTrayCallback = kWmApp + 1;
inline constexpr std::uint32_t kWmTrayClose = kWmApp + 2;
inline constexpr std::uint32_t kWmOpenWizard = kWmApp + 3;
inline constexpr std::uint32_t kWmOpenSettings = kWmApp + 4;
inline constexpr std::uint32_t kWmOpenSelfcheck = kWmApp + 5;
inline constexpr std::uint32_t kWmTrayRefresh = kWmApp + 6;
inline constexpr std::uint32_t kWmShowShareWindow = kWmApp + 7;
inline constexpr std::uint32_t kWmShareChanged = kWmApp + 8;
inline constexpr std::uint32_t kWmStopSharing = kWmApp + 9;

using StatsRows = std::vector<std::pair<std::string, std::string>>;

struct ViewerEntry {
  std::uint32_t id = 0;
  bool may_control = false;
  friend bool operator==(const ViewerEntry&, const ViewerEntry&) = default;
};

struct NotSharing {
  friend bool operator==(const NotSharing&, const NotSharing&) = default;
};
// No code yet: the share is being prepared.
struct Sharing {
  std::optional<std::string> code;
  std::optional<std::string> link;
  friend bool operator==(const Sharing&, const Sharing&) = default;
};
using ShareCodeState = std::variant<NotSharing, Sharing>;

struct UiState {
  std::string status_text;
  std::string connection_hint;
  std::string status_report;
  StatsRows stats_rows;
  std::vector<ViewerEntry> viewers;
  std::string quality_tier;
  std::optional<std::string> share_text;
  std::optional<std::pair<std::string, std::string>> pending_balloon;  // title, body
  ShareCodeState share_code;
  std::optional<protocol::FeatureStateSnapshot> phone_features;  // none: unknown
  bool recording = false;
  bool autostart = false;
  bool file_received = false;  // enables the tray's "show last received file"
  bool preview_open = false;
  bool vcam_on = false;
  bool phone_mic_playback = false;
};

// The tray window's handle, or null before the icon is shown and after the tray was let go.
struct TrayWindowCell {
  std::atomic<void*> window{nullptr};
};

// The mutex of the record with its broken mark: set when a writer failed while holding the
// lock, never cleared. A broken record takes no more values and reads as empty.
struct UiLock {
  std::mutex mutex;
  bool broken = false;
};

struct UiHandle {
  std::shared_ptr<UiLock> lock = std::make_shared<UiLock>();
  std::shared_ptr<UiState> state = std::make_shared<UiState>();
  std::shared_ptr<TrayWindowCell> window = std::make_shared<TrayWindowCell>();

  // Runs `f` on the record under the lock; false (and `f` not run) when the lock is broken.
  // An exception out of `f` breaks the lock.
  template <typename F>
  bool update(F&& f) const {
    std::lock_guard guard(lock->mutex);
    if (lock->broken) return false;
    try {
      f(*state);
    } catch (...) {
      lock->broken = true;
      throw;
    }
    return true;
  }
  // A copy of the record; none when the lock is broken.
  std::optional<UiState> snapshot() const {
    std::lock_guard guard(lock->mutex);
    if (lock->broken) return std::nullopt;
    return *state;
  }
  // A copy, or the initial record when the lock is broken.
  UiState copy() const { return snapshot().value_or(UiState{}); }
};

// What the tray asks of the main loop; the index of each alternative is its fixed tag.
namespace tray {
struct SwitchCamera {};
struct SetFeature {
  protocol::Feature feature{};
  bool on = false;
};
struct ToggleRecording {};
struct SendClipboard {};
struct ShowLastReceivedFile {};
struct TogglePreview {};
struct Reconnect {};
struct Disconnect {};
struct ToggleAutostart {};
struct ToggleVirtualCamera {};
struct TogglePhoneMicPlayback {};
struct SystemResumed {};
struct SessionLocked {};
struct SessionUnlocked {};
struct StopRemoteControl {};
struct ShareScreen {};
struct StopSharing {};
struct HostControlLine {
  std::string line;
};
struct ShowShareCode {};
struct Quit {};
}  // namespace tray

using TrayCommand =
    std::variant<tray::SwitchCamera, tray::SetFeature, tray::ToggleRecording, tray::SendClipboard,
                 tray::ShowLastReceivedFile, tray::TogglePreview, tray::Reconnect, tray::Disconnect,
                 tray::ToggleAutostart, tray::ToggleVirtualCamera, tray::TogglePhoneMicPlayback, tray::SystemResumed,
                 tray::SessionLocked, tray::SessionUnlocked, tray::StopRemoteControl, tray::ShareScreen,
                 tray::StopSharing, tray::HostControlLine, tray::ShowShareCode, tray::Quit>;

// A handle with no tray: the setters work, no message is ever posted, and the receiver reports
// a closed channel at once.
std::pair<UiHandle, Receiver<TrayCommand>> new_ui_handle();

// Setters: each locks, stores and unlocks; none posts. Under a broken lock the value is dropped.
void set_stats_rows(const UiHandle& ui, StatsRows rows);
// Also notes in devices.json, once, that a phone has connected (before the lock is taken).
void ui_set_feature_state(const UiHandle& ui, std::optional<protocol::FeatureStateSnapshot> snapshot);
void ui_set_viewers(const UiHandle& ui, std::vector<ViewerEntry> viewers, std::string tier);
void ui_set_share_text(const UiHandle& ui, std::optional<std::string> text);
void ui_set_recording(const UiHandle& ui, bool on);
void ui_set_autostart(const UiHandle& ui, bool on);
void ui_mark_file_received(const UiHandle& ui);
void ui_set_preview_open(const UiHandle& ui, bool open);
void ui_set_vcam_on(const UiHandle& ui, bool on);
void ui_set_phone_mic_playback(const UiHandle& ui, bool on);

// Posts `message` to the tray window when there is one; a failed post is ignored.
void post_to_tray(const UiHandle& ui, std::uint32_t message);
// Asks the tray to open or raise the share-code window.
void request_share_window(const UiHandle& ui);
// Lets the tray go: takes the window out of the cell and asks it to close.
void release_tray(const UiHandle& ui);

// Readers for the tray thread; each is empty when the lock is broken.
std::optional<std::pair<std::string, std::string>> take_pending_balloon(const UiHandle& ui);
ShareCodeState clone_share_code(const UiHandle& ui);
std::string clone_locked_text(const UiHandle& ui);

}  // namespace mw::app
