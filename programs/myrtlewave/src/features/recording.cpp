#include "features/recording.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "mw/app/language.hpp"
#include "mw/os/received_files.hpp"
#include "mw/os/system_commands.hpp"
#include "mw/base/clock.hpp"
#include "mw/base/text.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/shell.hpp"

namespace mw::app {

std::optional<Recording> begin_recording(const LoopOutput& output, std::int64_t width, std::int64_t height,
                                         std::int64_t fps) {
  const auto seconds = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(WallClock::now().time_since_epoch()).count());
  auto one_or_more = [](std::int64_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 1, UINT32_MAX));
  };
  auto started = record::start_recording(os::videos_folder(), fmt::format("recording-{}", seconds),
                                         one_or_more(width), one_or_more(height), one_or_more(fps));
  if (!started) {
    output.out(fmt::format("  {} {}", pick_text("recording failed to start:", "录制启动失败："),
                           started.error().message()));
    return std::nullopt;
  }
  output.out(fmt::format("  ● {} → {}", pick_text("recording", "录制中"), started->mp4_path().string()));
  Recording recording{std::move(*started), std::nullopt};
  if (auto opus = audio::make_opus_decoder(48000, 1)) recording.opus.emplace(std::move(*opus));
  return recording;
}

std::optional<std::filesystem::path> stop_recording(const LoopOutput& output, Recording recording) {
  const std::filesystem::path mp4 = recording.recorder.mp4_path();
  const record::FinishResult done = record::finish_recording(std::move(recording.recorder));
  if (!done.video) {
    output.out(fmt::format("  {} {}", pick_text("recording stopped with no video frames:", "录制结束，但没有视频帧："),
                           mp4.string()));
    return std::nullopt;
  }
  output.out(fmt::format("  ■ {} {}", pick_text("recording saved:", "录制已保存："), mp4.string()));
  // Explorer opens the saved file; what the shell answers changes nothing here.
  os::open_in_explorer(mp4);
  return mp4;
}

std::vector<std::int16_t> recording_samples(std::optional<audio::OpusDecoder>& opus,
                                            const protocol::AudioPacket& packet) {
  if (packet.codec == "opus") return opus ? opus->decode(packet.opus_data) : std::vector<std::int16_t>{};
  return audio::pcm16_samples(packet.opus_data);
}

void RecordingFeature::toggle(AppContext& app, const std::optional<protocol::StreamMetadata>& metadata) {
  if (recorder) {
    Recording running = std::move(*recorder);
    recorder.reset();
    (void)stop_recording(app.output, std::move(running));
  } else if (metadata) {
    recorder = begin_recording(app.output, metadata->width, metadata->height, metadata->fps);
  } else {
    app.output.out(fmt::format("  {}", pick_text("not connected yet — nothing to record", "还没连上手机，没什么可录的")));
  }
}

void RecordingFeature::publish_state(AppContext& app) const {
  const bool recording = recorder.has_value();
  ui_set_recording(app.ui, recording);
  recording_active.store(recording);
}

void RecordingFeature::on(const net::event::Media& e) {
  if (!recorder) return;
  auto& r = recorder->recorder;
  if (e.kind == protocol::FrameKind::Sps) record::set_recording_sps(r, e.data);
  else if (e.kind == protocol::FrameKind::Pps) record::set_recording_pps(r, e.data);
  else record::record_video(r, e.data);
}

void RecordingFeature::on(const net::event::Audio& e) {
  if (!recorder) return;
  const auto& packet = e.packet;
  const auto samples = recording_samples(recorder->opus, packet);
  if (samples.empty()) return;
  const auto rate = packet.sample_rate > 0
                        ? static_cast<std::uint32_t>(std::min<std::int64_t>(packet.sample_rate, UINT32_MAX))
                        : 48000u;
  const auto channels = packet.channels > 0
                            ? static_cast<std::uint16_t>(std::min<std::int64_t>(packet.channels, 65535))
                            : std::uint16_t{1};
  record::record_audio(recorder->recorder, samples, rate, channels);
}

void RecordingFeature::shut_down(AppContext& app) {
  if (!recorder) return;
  Recording running = std::move(*recorder);
  recorder.reset();
  (void)stop_recording(app.output, std::move(running));
  recording_active.store(false);
}

}  // namespace mw::app
