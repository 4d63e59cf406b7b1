// Capturing what the PC plays on its default output, by loopback, into the last half second
// of 48 kHz stereo frames; its owner takes 20 ms chunks out and may have the PC muted while it
// captures (see volume.hpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "mw/loopback/convert.hpp"
#include "mw/loopback/errors.hpp"
#include "mw/loopback/ring.hpp"
#include "mw/loopback/volume.hpp"

namespace mw::loopback {

struct LoopbackStats {
  std::optional<std::string> device_id;
  std::optional<MixFormat> mix_format;
  std::optional<LoopbackError> last_error;
  std::uint64_t frames_captured = 0;  // at the device's own rate
  std::uint64_t dropped_frames = 0;
  double rms = 0;
  double seconds_captured = 0;
  std::int32_t peak = 0;
  bool capturing = false;
  bool muted = false;
};

// The master volume of whatever render endpoint is the default at the moment of each call.
class CoreAudioVolume : public MasterVolume {
 public:
  std::expected<float, LoopbackError> read() override;
  std::expected<void, LoopbackError> set(float level) override;
};

// The endpoint id of the current default render device, or nothing.
std::optional<std::string> default_render_device_id();

namespace detail {

struct CaptureStatus {
  std::optional<std::string> device_id;
  std::optional<float> saved_volume;
  std::optional<MixFormat> mix_format;
  std::optional<LoopbackError> last_error;
  std::uint64_t frames_captured = 0;
  std::uint64_t dropped_frames = 0;
  double sum_of_squares = 0;
  std::uint64_t samples_counted = 0;
  std::int32_t peak = 0;
  bool capturing = false;
  bool muted = false;
};
// Between the capture thread and the owner: the ring, and the status under its mutex.
struct CaptureShared {
  LoopbackRing ring;
  mutable std::mutex mutex;
  CaptureStatus status;
};

}  // namespace detail

// One user's capture. All calls come from one thread at a time (its owner).
class LoopbackCapture {
 public:
  // `volume` is what mute mode lowers and restores; it must outlive the capture.
  explicit LoopbackCapture(MasterVolume& volume, VolumeLineSink err = default_error_sink());
  LoopbackCapture(const LoopbackCapture&) = delete;
  LoopbackCapture& operator=(const LoopbackCapture&) = delete;
  ~LoopbackCapture();

  // true: a new capture thread runs; false: it was already running and nothing changed.
  std::expected<bool, LoopbackError> start(bool mute);
  // Joins the thread, restores a volume mute mode lowered and empties the ring.
  void stop();
  // 960 frames when that many wait, after which the mute watch sees the chunk.
  std::optional<LoopbackChunk> pop_chunk();
  LoopbackStats stats() const;
  bool running() const { return running_; }
  bool mute_undone() const { return watch_.mute_undone; }

  static VolumeLineSink default_error_sink();

 private:
  MuteStatusAccess status_access();

  MasterVolume& volume_;
  VolumeLineSink err_;
  std::shared_ptr<detail::CaptureShared> shared_ = std::make_shared<detail::CaptureShared>();
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
  MuteWatch watch_;
  bool running_ = false;
};

}  // namespace mw::loopback
