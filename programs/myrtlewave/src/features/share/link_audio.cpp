#include "link_audio.hpp"

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "mw/app/language.hpp"
#include "mw/audio/encoder.hpp"
#include "mw/link_lines/app_lines.hpp"
#include "mw/loopback/capture.hpp"
#include "mw/win/clock.hpp"

namespace mw::app {
namespace {

constexpr std::size_t kMaxPacketBytes = 7662;

class LinkAudio {
 public:
  LinkAudio(LinkBridge bridge, LoopOutput output, LinkAudioSettings settings)
      : bridge_(std::move(bridge)), output_(std::move(output)), settings_(settings) {}

  bool on() const { return capture_ != nullptr; }

  void viewers(std::uint64_t n) {
    viewers_ = n;
    if (n == 0) {
      if (on()) turn_off();
      refused_ = false;
      return;
    }
    if (refused_) return;
    if (!on()) turn_on(n);
  }

  void drain() {
    if (!on()) return;
    while (auto chunk = capture_->pop_chunk()) send(*chunk);
    const std::int64_t now = static_cast<std::int64_t>(win::get_tick_count64());
    if (now - reported_ms_ < settings_.report_every.count()) return;
    reported_ms_ = now;
    output_.err(fmt::format("[audio] packets={} bytes={} dropped={} viewers={}", packets_, bytes_, dropped_, viewers_));
  }

  void end() {
    if (capture_) capture_->stop();
    capture_.reset();
    output_.err("[audio] the sound thread ended");
    encoder_.reset();
  }

 private:
  void turn_on(std::uint64_t n) {
    auto encoder = audio::make_opus_encoder(48000, 1, settings_.application, kMaxPacketBytes);
    if (!encoder) {
      output_.err("[audio] the Opus encoder refused 48 kHz mono; this room has no sound");
      refused_ = true;
      return;
    }
    (void)encoder->set_bitrate(settings_.bitrate);
    auto capture = std::make_unique<loopback::LoopbackCapture>(volume_);
    if (auto started = capture->start(false); !started) {
      output_.err(fmt::format("[audio] cannot capture this PC's sound: {}",
                              loopback::loopback_error_advice(started.error(), chinese_ui())));
      refused_ = true;
      return;
    }
    encoder_.emplace(std::move(*encoder));
    capture_ = std::move(capture);
    packets_ = bytes_ = dropped_ = 0;
    reported_ms_ = static_cast<std::int64_t>(win::get_tick_count64());
    output_.err(fmt::format("[audio] sound on for {} viewer(s) — Opus {} b/s mono", n, settings_.bitrate));
    refused_ = false;
  }

  void turn_off() {
    capture_->stop();
    capture_.reset();
    encoder_.reset();
    output_.err(fmt::format("[audio] sound off: no viewer left (packets={} bytes={} dropped={})", packets_, bytes_,
                            dropped_));
  }

  void send(const loopback::LoopbackChunk& chunk) {
    std::size_t packet_bytes = 0;
    std::string line = link_audio_line(*encoder_, chunk, mono_, packet_bytes);
    if (line.empty()) return;
    InFlightCounter& unread = *bridge_.audio;
    if (bridge_.closed->load() || !unread.try_take()) {
      ++dropped_;
      return;
    }
    if (!bridge_.writer.send(WriterMessage{WriterMessage::Kind::Audio, std::move(line)})) {
      unread.give_back();
      ++dropped_;
      return;
    }
    ++packets_;
    bytes_ += packet_bytes;
  }

  LinkBridge bridge_;
  LoopOutput output_;
  LinkAudioSettings settings_;
  loopback::CoreAudioVolume volume_;  // never changed: link audio does not mute the PC
  std::optional<audio::OpusEncoder> encoder_;
  std::unique_ptr<loopback::LoopbackCapture> capture_;
  std::array<float, kLinkAudioFrameSamples> mono_{};
  bool refused_ = false;
  std::uint64_t packets_ = 0, bytes_ = 0, dropped_ = 0, viewers_ = 0;
  std::int64_t reported_ms_ = 0;
};

}  // namespace

std::string link_audio_line(audio::OpusEncoder& encoder, const loopback::LoopbackChunk& chunk,
                            std::span<float, kLinkAudioFrameSamples> mono, std::size_t& packet_bytes) {
  packet_bytes = 0;
  if (chunk.pcm.size() / 4 < kLinkAudioFrameSamples) return {};
  for (std::size_t i = 0; i < kLinkAudioFrameSamples; ++i) {
    const auto sample = [&](std::size_t at) {
      return static_cast<std::int16_t>(chunk.pcm[at] | (chunk.pcm[at + 1] << 8));
    };
    mono[i] = static_cast<float>(mix_to_mono(sample(4 * i), sample(4 * i + 2))) * (1.0f / 32768.0f);
  }
  const std::vector<std::uint8_t> packet = encoder.encode(mono);
  if (packet.empty()) return {};
  packet_bytes = packet.size();
  std::string line = encode_link_audio_line(packet);
  line.push_back('\n');
  return line;
}

std::int16_t mix_to_mono(std::int16_t left, std::int16_t right) {
  return static_cast<std::int16_t>((std::int32_t{left} + std::int32_t{right}) / 2);
}

std::string encode_link_audio_line(std::span<const std::uint8_t> packet) {
  return link_lines::write_audio_line(packet, 20000);
}

void link_audio_thread(Receiver<LinkAudioCommand> commands, LinkBridge bridge, LoopOutput output,
                       LinkAudioSettings settings) {
  LinkAudio audio(std::move(bridge), std::move(output), settings);
  for (;;) {
    std::optional<Clock::duration> wait;
    if (audio.on()) wait = std::chrono::milliseconds(10);
    auto command = commands.recv_blocking(wait);
    if (!command && command.error() != RecvStatus::Timeout) break;
    if (command) {
      if (std::holds_alternative<link_audio_command::Shutdown>(*command)) break;
      audio.viewers(std::get<link_audio_command::Viewers>(*command).count);
    }
    audio.drain();
  }
  audio.end();
}

}  // namespace mw::app
