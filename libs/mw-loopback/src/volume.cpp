#include "mw/loopback/volume.hpp"

#include <fmt/format.h>

#include <cmath>
#include <system_error>

#include "mw/base/files.hpp"
#include "mw/base/text.hpp"
#include "mw/win/environment.hpp"

namespace mw::loopback {

namespace {

std::optional<std::filesystem::path> app_file(std::string_view name) {
  auto folder = win::product_folder("APPDATA");
  if (!folder) return std::nullopt;
  return *folder / name;
}

void write_app_file(const std::optional<std::filesystem::path>& path, std::string_view text) {
  if (!path) return;
  if (!mw::create_directories(path->parent_path())) return;
  (void)mw::write_file_atomic(*path, text);
}

void restore_saved(MasterVolume& volume, float level, const VolumeLineSink& err) {
  if (auto set = volume.set(clamp_volume_level(level)); !set) {
    err(fmt::format("speaker: could not restore the PC's volume ({}); it may still be muted", debug_text(set.error())));
  }
}

}  // namespace

float clamp_volume_level(float level) {
  if (std::isnan(level)) return 1.0f;
  return std::clamp(level, 0.0f, 1.0f);
}

std::optional<std::filesystem::path> speaker_muted_marker_path() { return app_file("speaker-muted-marker"); }
std::optional<std::filesystem::path> speaker_mutes_local_path() { return app_file("speaker-mutes-local"); }

void write_speaker_muted_marker() { write_app_file(speaker_muted_marker_path(), "1"); }

void clear_speaker_muted_marker() {
  if (auto path = speaker_muted_marker_path()) {
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
  }
}

void write_speaker_mutes_local(bool mute) { write_app_file(speaker_mutes_local_path(), mute ? "1" : "0"); }

bool mutes_local_text_means_mute(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  return t == "mute" || t == "true" || t == "1";
}

bool read_speaker_mutes_local() {
  auto path = speaker_mutes_local_path();
  if (!path) return false;
  auto text = mw::read_file(*path);
  return text && mutes_local_text_means_mute(*text);
}

void restore_muted_volume_at_startup(MasterVolume& volume, const VolumeLineSink& out, const VolumeLineSink& err) {
  auto marker = speaker_muted_marker_path();
  std::error_code ec;
  if (!marker || !std::filesystem::is_regular_file(std::filesystem::symlink_status(*marker, ec))) return;
  auto level = volume.read();
  if (!level) {
    err(fmt::format("  speaker: could not check the master volume: {}", debug_text(level.error())));
    return;
  }
  if (*level <= 0.001f) {
    // The level before the mute was never stored anywhere: full volume is the safe guess.
    if (auto set = volume.set(1.0f); !set) {
      err(fmt::format("  speaker: could not check the master volume: {}", debug_text(set.error())));
      return;
    }
    clear_speaker_muted_marker();
    out("  speaker: restored this PC's volume (a previous run left it muted)");
    return;
  }
  clear_speaker_muted_marker();
}

void MuteWatch::start(bool mute) {
  mute_mode = mute;
  mute_undone = false;
  quiet_chunks = 0;
  mute_armed = sound_heard = heard_before_mute = silence_reported = false;
  mute_pending = mute;
}

void MuteWatch::on_chunk(double rms, MasterVolume& volume, const MuteStatusAccess& status,
                         const VolumeLineSink& err) {
  if (mute_pending && sound_heard) {
    if (auto level = volume.read()) {
      if (volume.set(0.0f)) status.record_mute(*level);
    }
    if (!mute_armed) {
      heard_before_mute = sound_heard;
      quiet_chunks = 0;
    }
    mute_armed = true;
    silence_reported = false;
    mute_pending = false;
  }
  if (!mute_mode) return;
  const bool loud = std::isfinite(rms) && rms >= kLoudRms;
  if (loud) {
    sound_heard = true;
    if (mute_armed && heard_before_mute) quiet_chunks = 0;
    return;
  }
  if (!(mute_armed && heard_before_mute)) return;
  ++quiet_chunks;
  if (quiet_chunks >= kQuietChunksToUndo && !silence_reported) {
    silence_reported = true;
    // The capture went quiet once the PC was muted: this device's loopback hears the muted
    // mix, so the mute costs the phone its sound. Undo it, once.
    if (auto saved = status.saved_volume()) restore_saved(volume, *saved, err);
    mute_armed = false;
    sound_heard = false;
    quiet_chunks = 0;
    silence_reported = false;
    mute_undone = true;
  }
}

void MuteWatch::stop(MasterVolume& volume, const MuteStatusAccess& status, const VolumeLineSink& err) {
  if (mute_mode) {
    if (auto saved = status.saved_volume()) restore_saved(volume, *saved, err);
  }
  mute_armed = sound_heard = silence_reported = mute_pending = false;
  quiet_chunks = 0;
}

}  // namespace mw::loopback
