// Any payload under either codec: the player's packet path must not misbehave, and the queue
// and the tap stay within their bound.
#include <cstdlib>

#include "mw/audio/player.hpp"

namespace {

class NoDevices : public mw::audio::OutputHost {
 public:
  std::expected<std::vector<mw::audio::OutputDeviceEntry>, std::string> output_devices() override { return {}; }
  std::optional<std::string> default_output_device() override { return std::nullopt; }
  std::expected<mw::audio::StreamConfig, std::string> default_output_config(const std::string&) override {
    return std::unexpected(std::string("none"));
  }
  std::expected<std::vector<mw::audio::SupportedConfigRange>, std::string> supported_output_configs(
      const std::string&) override {
    return {};
  }
  std::expected<std::unique_ptr<mw::audio::OutputStream>, std::string> build_output_stream(
      const std::string&, const mw::audio::StreamConfig&, mw::audio::OutputDataCallback,
      mw::audio::OutputErrorCallback) override {
    return std::unexpected(std::string("none"));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static NoDevices host;
  static mw::audio::AudioPlayer player = [] {
    auto p = mw::audio::start_audio_player(host, std::nullopt, [](std::string_view) {});
    p.tap = mw::audio::new_sample_queue();
    // Exercise the converter as a 44.1 kHz device would.
    p.resampler = mw::audio::Resampler::for_rate(44100);
    return p;
  }();
  if (size == 0) return 0;
  mw::protocol::AudioPacket packet;
  packet.codec = (data[0] & 1) ? "opus" : "pcm";
  packet.opus_data.assign(data + 1, data + size);
  mw::audio::push_audio_packet(player, packet);
  const float level = mw::audio::playback_level(player);
  if (!(level >= 0.0f && level <= 1.0f)) std::abort();
  if (player.queue->size() > mw::audio::kSampleQueueLimit || player.tap->size() > mw::audio::kSampleQueueLimit) {
    std::abort();
  }
  return 0;
}
