// The small per-user preference files in APPDATA/Myrtlewave: devices.json and quality.
// Read anew on every call; a missing or damaged file reads as the defaults. The running
// program's part is the tick step below.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mw/app/app_context.hpp"

namespace mw::app {

struct Devices {
  bool vcam = true;
  bool pc_audio = false;
  std::vector<std::string> shared_roots;
  bool phone_connected_once = false;
  friend bool operator==(const Devices&, const Devices&) = default;
};

struct CameraFormat {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t fps = 0;  // all three 0: automatic
  friend bool operator==(const CameraFormat&, const CameraFormat&) = default;
};

// Set after a save that added or removed a shared folder; the tick takes it.
extern std::atomic<bool> shared_roots_changed;

std::optional<std::filesystem::path> devices_path();
std::optional<std::filesystem::path> stream_quality_path();

// The text of devices.json, and the record a text holds (nullopt: invalid, use the defaults).
std::string devices_text(const Devices& devices);
std::optional<Devices> parse_devices(std::string_view text);

Devices load_devices();
bool save_devices(const Devices& devices);
// Every read-modify-write of devices.json holds this lock, so the main loop and the tray
// thread never lose each other's change.
std::mutex& devices_write_lock();
// Loads, changes and saves devices.json under that lock; the save's result.
template <typename F>
bool update_devices(F&& change) {
  std::lock_guard guard(devices_write_lock());
  Devices d = load_devices();
  change(d);
  return save_devices(d);
}
bool camera_preference();
bool pc_audio_preference();
bool add_shared_root(std::string_view folder);

// The quality file: "width height fps"; all zero for automatic and for any invalid content.
CameraFormat parse_stream_quality(std::string_view text);
CameraFormat load_stream_quality();
void save_stream_quality(const CameraFormat& format);

// Tick step: takes a change of the shared folders; true when there was one (a live phone is
// then told the assistant's tools again).
bool take_shared_roots_change(AppContext& app);

}  // namespace mw::app
