// Muting this PC while its sound goes to the phone: the master volume, the watch that mutes
// after the first audible chunk and undoes the mute when the capture falls silent, and the two
// files that remember a mute across a crash and the user's choice.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "mw/loopback/errors.hpp"

namespace mw::loopback {

// The default output's master volume scalar. Failures are Volume errors with the HRESULT.
class MasterVolume {
 public:
  virtual ~MasterVolume() = default;
  virtual std::expected<float, LoopbackError> read() = 0;
  // `level` is already clamped.
  virtual std::expected<void, LoopbackError> set(float level) = 0;
};

// 0..1; a level that is not a number means full volume.
float clamp_volume_level(float level);

// <APPDATA>/Myrtlewave/speaker-muted-marker and .../speaker-mutes-local; nothing without APPDATA.
std::optional<std::filesystem::path> speaker_muted_marker_path();
std::optional<std::filesystem::path> speaker_mutes_local_path();

// Failures of these are ignored: a marker or a preference that cannot be written changes
// nothing else. Files are replaced atomically.
void write_speaker_muted_marker();
void clear_speaker_muted_marker();
void write_speaker_mutes_local(bool mute);
// True (mute this PC) when the file's text, trimmed, is exactly "mute", "true" or "1".
bool read_speaker_mutes_local();
bool mutes_local_text_means_mute(std::string_view text);

using VolumeLineSink = std::function<void(std::string_view line)>;

// Once at start-up: a marker left by a run that muted the PC and never stopped means the PC
// may still be silent; a level at most 0.001 is set back to full volume.
void restore_muted_volume_at_startup(MasterVolume& volume, const VolumeLineSink& out, const VolumeLineSink& err);

// What the capture's status keeps of a mute (under the status lock, held by the caller's
// accessors).
struct MuteStatusAccess {
  std::function<void(float saved)> record_mute;
  std::function<std::optional<float>()> saved_volume;
};

// The mute watch of one capture, run on every chunk its owner pops.
struct MuteWatch {
  static constexpr double kLoudRms = 32.0;
  static constexpr std::uint64_t kQuietChunksToUndo = 75;  // 1.5 s of 20 ms chunks

  bool mute_mode = false;
  bool mute_pending = false;
  bool sound_heard = false;
  bool mute_armed = false;
  bool heard_before_mute = false;
  bool silence_reported = false;
  bool mute_undone = false;
  std::uint64_t quiet_chunks = 0;

  // A new capture: mute mode as asked, nothing heard, the mute pending when asked for.
  void start(bool mute);
  void on_chunk(double rms, MasterVolume& volume, const MuteStatusAccess& status, const VolumeLineSink& err);
  // After the capture thread has ended: puts back a volume this capture lowered.
  void stop(MasterVolume& volume, const MuteStatusAccess& status, const VolumeLineSink& err);
};

}  // namespace mw::loopback
