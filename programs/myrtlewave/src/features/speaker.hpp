// The PC's own sound to the phone: a pump thread that takes the loopback capture's 20 ms chunks
// every 10 ms and sends them as raw PCM, mutes this PC when the user asked for it, reopens the
// capture when the default output changes and keeps a short verdict on the capture's health for
// the tray and the statistics rows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "features/tray_services.hpp"
#include "mw/app/output.hpp"
#include "mw/loopback/capture.hpp"
#include "mw/net/network.hpp"

namespace mw::app {

enum class SpeakerHealthKind : std::uint8_t { Healthy, CaptureFailed, NoAudio, DroppingFrames, MuteUndone };

struct SpeakerHealth {
  SpeakerHealthKind kind = SpeakerHealthKind::Healthy;
  std::optional<loopback::LoopbackError> error;  // CaptureFailed
  std::uint64_t dropped = 0;                     // DroppingFrames
  bool operator==(const SpeakerHealth&) const = default;
};

struct SpeakerPumpStatus {
  std::optional<std::string> device_id;
  std::optional<SpeakerHealth> health;  // none: not judged yet
  std::uint64_t frames_captured = 0;
  std::uint64_t dropped_frames = 0;
  bool capturing = false;
  bool muted = false;
  bool operator==(const SpeakerPumpStatus&) const = default;
};

// A capture that delivers no frame at all for this long after it (re)started has no audio.
inline constexpr std::chrono::milliseconds kSpeakerNoAudioAfter{3000};

// One turn of the pump: sends at most this many of the waiting chunks (the rest wait for the
// next turn), each as a "pcm" SpeakerAudio frame; returns how many went, the last in `last`.
inline constexpr int kMaxSpeakerChunksPerTurn = 20;
int send_waiting_speaker_chunks(loopback::LoopbackCapture& capture, const net::NetworkHandle& network,
                                std::optional<loopback::LoopbackChunk>& last);

// The verdict on one turn: a capture error first, then an undone mute, then no frame at all for
// `no_audio_after` since the capture (re)started, then nothing before 3 s of sound, then drops.
std::optional<SpeakerHealth> judge_speaker_health(const loopback::LoopbackStats& stats, bool mute_undone,
                                                  std::chrono::milliseconds since_capture_start,
                                                  std::chrono::milliseconds no_audio_after = kSpeakerNoAudioAfter);

// The process-wide health the tray reads; none until a pump judged one.
std::optional<SpeakerHealth> current_speaker_health();
void publish_speaker_health(std::optional<SpeakerHealth> health);
// The tray's view of a health: none or Healthy are Idle.
SpeakerStatus speaker_status_of(const std::optional<SpeakerHealth>& health);

struct SpeakerPumpShared {
  explicit SpeakerPumpShared(loopback::VolumeLineSink err) : capture(volume, std::move(err)) {}
  loopback::CoreAudioVolume volume;
  std::mutex capture_mutex;
  loopback::LoopbackCapture capture;  // under capture_mutex
  std::atomic<bool> stop{false};
  mutable std::mutex status_mutex;
  SpeakerPumpStatus status;
};

class SpeakerPump {
 public:
  explicit SpeakerPump(LoopOutput output, std::chrono::milliseconds no_audio_after = kSpeakerNoAudioAfter);
  SpeakerPump(const SpeakerPump&) = delete;
  SpeakerPump& operator=(const SpeakerPump&) = delete;
  ~SpeakerPump();

  // True when the pump started now; false when it already ran or could not start.
  bool start(const net::NetworkHandle& network);
  // Stops the thread and the capture (restoring a volume this run lowered) and removes the marker.
  void stop();
  SpeakerPumpStatus status() const;
  bool running() const { return thread_.joinable(); }

 private:
  void fail(const loopback::LoopbackError& error);

  LoopOutput output_;
  std::chrono::milliseconds no_audio_after_;
  std::shared_ptr<SpeakerPumpShared> shared_;
  std::thread thread_;
};

// The main loop's side: the pump follows the phone's speaker switch while a session is live.
struct SpeakerFeature {
  explicit SpeakerFeature(LoopOutput output) : pump(std::move(output)) {}
  SpeakerPump pump;
  bool running = false;

  // The phone's feature state: speakerOn starts the pump (only while live), off stops it.
  void on_feature_state(const net::NetworkHandle& network, bool speaker_on, bool live);
  // A session that is no longer live stops the pump.
  void on_not_live();
  // After the PC slept: a running pump is restarted.
  void on_resume(const net::NetworkHandle& network);
  void shut_down();
};

}  // namespace mw::app
