// Recording the phone's stream to MP4 and WAV: the console's `record`, the video and audio
// taps, and the finish at shutdown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "mw/app/app_context.hpp"
#include "mw/audio/decoder.hpp"
#include "mw/net/network.hpp"
#include "mw/record/recorder.hpp"

namespace mw::app {

// A recording in progress with its own Opus decoder for the phone's audio (none when it could
// not be made: Opus audio is then not recorded).
struct Recording {
  record::Recorder recorder;
  std::optional<audio::OpusDecoder> opus;
};

// Starts a recording named after the current second, or prints why it could not start.
std::optional<Recording> begin_recording(const LoopOutput& output, std::int64_t width, std::int64_t height,
                                         std::int64_t fps);
// Finishes the files and shows the saved MP4; its path, or none when no video was saved.
std::optional<std::filesystem::path> stop_recording(const LoopOutput& output, Recording recording);
// An audio packet as samples for the recording's WAV file.
std::vector<std::int16_t> recording_samples(std::optional<audio::OpusDecoder>& opus,
                                            const protocol::AudioPacket& packet);

struct RecordingFeature {
  std::optional<Recording> recorder;

  // Console: "record" stops a running recording, else starts one in the size the phone
  // announced (`metadata`); the argument does not matter.
  void toggle(AppContext& app, const std::optional<protocol::StreamMetadata>& metadata);
  // After every console line: the tray's flag and the process-wide cell follow the recorder.
  void publish_state(AppContext& app) const;

  // Events: the stream's units and the phone's audio while recording.
  void on(const net::event::Media& e);
  void on(const net::event::Audio& e);

  // Shutdown step: the files are finished (before the camera goes away).
  void shut_down(AppContext& app);
};

}  // namespace mw::app
