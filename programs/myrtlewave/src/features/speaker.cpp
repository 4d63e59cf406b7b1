#include "features/speaker.hpp"


#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "mw/protocol/media_messages.hpp"
#include "mw/win/clock.hpp"
#include "mw/win/thread_description.hpp"

namespace mw::app {
namespace {

using loopback::LoopbackError;
using loopback::LoopbackErrorKind;
using std::chrono::milliseconds;

constexpr std::int64_t kDeviceCheckMs = 1000;
constexpr std::uint64_t kUnixEpochFileTime = 116444736000000000ull;

struct HealthCell {
  std::mutex mutex;
  std::optional<SpeakerHealth> health;
};
HealthCell& health_cell() {
  static HealthCell cell;
  return cell;
}

std::uint64_t wall_micros() {
  win::FILETIME ft{};
  win::get_system_time_precise_as_file_time(&ft);
  const std::uint64_t t = (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  return t < kUnixEpochFileTime ? 0 : (t - kUnixEpochFileTime) / 10;
}

// The tick count, on the clock the pump's Sleep waits on.
std::int64_t tick_ms() { return static_cast<std::int64_t>(win::get_tick_count64()); }

std::string_view mode_label(bool mute) { return mute ? "Mute this PC" : "Keep PC audio playing"; }

// What the pump thread keeps besides the shared state.
struct PumpThread {
  std::shared_ptr<SpeakerPumpShared> shared;
  net::NetworkHandle network;
  LoopOutput output;
  milliseconds no_audio_after;
  bool mute = false;

  std::int64_t last_check_ms = tick_ms();
  std::int64_t capture_started_ms = last_check_ms;
  std::optional<double> last_line_seconds;

  void run() {
    for (;;) {
      if (shared->stop.load()) {
        std::lock_guard lock(shared->capture_mutex);
        shared->capture.stop();
        loopback::clear_speaker_muted_marker();
        return;
      }
      win::sleep(10);
      turn();
    }
  }

  void reopen_on_new_default(loopback::LoopbackCapture& capture) {
    const std::int64_t now = tick_ms();
    if (now - last_check_ms < kDeviceCheckMs) return;
    last_check_ms = now;
    const std::optional<std::string> current = loopback::default_render_device_id();
    const std::optional<std::string> capturing = capture.stats().device_id;
    if (!current || !capturing || *current == *capturing) return;
    capture.stop();
    (void)capture.start(mute);  // a failure of the new capture thread shows in its stats
    capture_started_ms = tick_ms();
    output.err("  speaker: default output changed — reopened the capture");
  }

  void turn() {
    int sent = 0;
    std::optional<loopback::LoopbackChunk> last;
    bool mute_undone = false;
    loopback::LoopbackStats stats;
    {
      std::lock_guard lock(shared->capture_mutex);
      loopback::LoopbackCapture& capture = shared->capture;
      reopen_on_new_default(capture);
      sent = send_waiting_speaker_chunks(capture, network, last);
      mute_undone = capture.mute_undone();
      stats = capture.stats();
    }
    const auto since_start = milliseconds(tick_ms() - capture_started_ms);
    const std::optional<SpeakerHealth> health = judge_speaker_health(stats, mute_undone, since_start, no_audio_after);
    publish_speaker_health(health);
    {
      std::lock_guard lock(shared->status_mutex);
      SpeakerPumpStatus& s = shared->status;
      s.capturing = stats.capturing;
      s.frames_captured = stats.frames_captured;
      s.dropped_frames = stats.dropped_frames;
      s.device_id = stats.device_id;
      s.muted = stats.muted;
      s.health = health;
    }
    if (sent == 0 || !last) return;
    if (last_line_seconds && stats.seconds_captured <= *last_line_seconds + 1.0) return;
    std::string mix;
    if (stats.mix_format)
      mix = fmt::format(" mix={} {}Hz {}ch", loopback::sample_format_name(stats.mix_format->format),
                        stats.mix_format->sample_rate, stats.mix_format->channels);
    output.out(fmt::format("  speaker packet: bytes={} rms={} peak={} sent={} captured={} dropped={} rms_total={} "
                           "peak_total={}{}",
                           last->pcm.size(), static_cast<std::int64_t>(last->rms), last->peak, sent,
                           stats.frames_captured, stats.dropped_frames, static_cast<std::int64_t>(stats.rms),
                           stats.peak, mix));
    last_line_seconds = stats.seconds_captured;
  }
};

}  // namespace

int send_waiting_speaker_chunks(loopback::LoopbackCapture& capture, const net::NetworkHandle& network,
                                std::optional<loopback::LoopbackChunk>& last) {
  int sent = 0;
  while (sent < kMaxSpeakerChunksPerTurn) {
    auto chunk = capture.pop_chunk();
    if (!chunk) break;
    protocol::AudioPacket packet;
    packet.opus_data = chunk->pcm;
    packet.sample_rate = 48000;
    packet.channels = 2;
    packet.timestamp_micros = wall_micros();
    packet.codec = "pcm";
    net::send_to_phone(network, protocol::encode_audio_packet(protocol::FrameKind::SpeakerAudio, packet));
    last = std::move(chunk);
    ++sent;
  }
  return sent;
}

std::optional<SpeakerHealth> judge_speaker_health(const loopback::LoopbackStats& stats, bool mute_undone,
                                                  milliseconds since_capture_start, milliseconds no_audio_after) {
  if (stats.last_error) return SpeakerHealth{SpeakerHealthKind::CaptureFailed, stats.last_error, 0};
  if (mute_undone) return SpeakerHealth{SpeakerHealthKind::MuteUndone, {}, 0};
  if (stats.frames_captured == 0 && since_capture_start >= no_audio_after)
    return SpeakerHealth{SpeakerHealthKind::NoAudio, {}, 0};
  if (stats.seconds_captured < 3.0) return std::nullopt;
  if (stats.dropped_frames > 0) return SpeakerHealth{SpeakerHealthKind::DroppingFrames, {}, stats.dropped_frames};
  return SpeakerHealth{};
}

std::optional<SpeakerHealth> current_speaker_health() {
  HealthCell& cell = health_cell();
  std::lock_guard lock(cell.mutex);
  return cell.health;
}

void publish_speaker_health(std::optional<SpeakerHealth> health) {
  HealthCell& cell = health_cell();
  std::lock_guard lock(cell.mutex);
  cell.health = std::move(health);
}

SpeakerStatus speaker_status_of(const std::optional<SpeakerHealth>& health) {
  using Kind = SpeakerStatus::Kind;
  if (!health) return {};
  switch (health->kind) {
    case SpeakerHealthKind::CaptureFailed: {
      const LoopbackError e = health->error.value_or(LoopbackError{});
      return {Kind::Failed, static_cast<std::uint8_t>(e.kind), static_cast<std::uint8_t>(e.reason), 0};
    }
    case SpeakerHealthKind::NoAudio: return {Kind::Silent, 0, 0, 0};
    case SpeakerHealthKind::DroppingFrames: return {Kind::Dropping, 0, 0, health->dropped};
    case SpeakerHealthKind::MuteUndone: return {Kind::MuteUndone, 0, 0, 0};
    case SpeakerHealthKind::Healthy:
    default: return {};
  }
}

SpeakerPump::SpeakerPump(LoopOutput output, milliseconds no_audio_after)
    : output_(std::move(output)),
      no_audio_after_(no_audio_after),
      shared_(std::make_shared<SpeakerPumpShared>([err = output_.err](std::string_view l) { err(l); })) {}

SpeakerPump::~SpeakerPump() {
  if (running()) stop();
}

void SpeakerPump::fail(const LoopbackError& error) {
  std::lock_guard lock(shared_->status_mutex);
  shared_->status.health = SpeakerHealth{SpeakerHealthKind::CaptureFailed, error, 0};
}

bool SpeakerPump::start(const net::NetworkHandle& network) {
  {
    std::lock_guard lock(shared_->capture_mutex);
    if (shared_->capture.running()) return false;
  }
  const bool mute = loopback::read_speaker_mutes_local();
  // Written before the PC can be muted, so that a crash from here on is repaired at the next start.
  if (mute) loopback::write_speaker_muted_marker();
  std::expected<bool, LoopbackError> started;
  {
    std::lock_guard lock(shared_->capture_mutex);
    started = shared_->capture.start(mute);
  }
  if (!started) {
    loopback::clear_speaker_muted_marker();
    fail(started.error());
    output_.out(fmt::format("  speaker: capture did not start ({})", loopback::debug_text(started.error())));
    return false;
  }
  if (!*started) {
    loopback::clear_speaker_muted_marker();
    return false;
  }
  shared_->stop.store(false);
  {
    std::lock_guard lock(shared_->status_mutex);
    shared_->status = SpeakerPumpStatus{};
  }
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::thread([body = PumpThread{shared_, network, output_, no_audio_after_, mute}]() mutable {
      (void)win::set_thread_description(u"myrtlewave-spkr");
      body.run();
    });
  } catch (const std::system_error&) {
    loopback::clear_speaker_muted_marker();
    {
      std::lock_guard lock(shared_->capture_mutex);
      shared_->capture.stop();
    }
    fail(LoopbackError{LoopbackErrorKind::ThreadSpawn, 0, {}});
    return false;
  }
  output_.out(fmt::format("  speaker: capture started ({})", mode_label(mute)));
  return true;
}

void SpeakerPump::stop() {
  shared_->stop.store(true);
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(shared_->capture_mutex);
    shared_->capture.stop();
  }
  loopback::clear_speaker_muted_marker();
  {
    std::lock_guard lock(shared_->status_mutex);
    shared_->status = SpeakerPumpStatus{};
  }
  output_.out("  speaker: capture stopped");
}

SpeakerPumpStatus SpeakerPump::status() const {
  std::lock_guard lock(shared_->status_mutex);
  return shared_->status;
}

void SpeakerFeature::on_feature_state(const net::NetworkHandle& network, bool speaker_on, bool live) {
  if (speaker_on && !running && live) {
    running = pump.start(network);
  } else if (!speaker_on && running) {
    pump.stop();
    running = false;
  }
}

void SpeakerFeature::on_not_live() {
  if (!running) return;
  pump.stop();
  running = false;
}

void SpeakerFeature::on_resume(const net::NetworkHandle& network) {
  if (!running) return;
  pump.stop();
  running = pump.start(network);
}

void SpeakerFeature::shut_down() {
  on_not_live();
  publish_speaker_health(std::nullopt);
}

}  // namespace mw::app
