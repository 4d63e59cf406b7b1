#include "features/phone_audio.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "features/stream_stats.hpp"
#include "mw/app/language.hpp"
#include "mw/loopback/volume.hpp"

namespace mw::app {

void PhoneAudioFeature::start(AppContext& app, audio::OutputHost& host, bool pc_audio) {
  const std::vector<std::string> names = audio::list_output_devices(host);
  const std::optional<std::string> cable = audio::find_virtual_cable_output(names);
  const LoopOutput output = app.output;
  player.emplace(audio::start_audio_player(host, cable, [output](std::string_view line) { output.err(line); }));
  set_playback(pc_audio);
  if (cable) {
    app.output.out(fmt::format("  {} {}", pick_text("phone mic →", "手机麦克风 →"), *cable));
  } else {
    app.output.out(fmt::format(
        "  {}", pick_text("No virtual audio cable found — the phone's mic only plays to the default device. Install a "
                          "free virtual cable so Zoom/meeting apps can select the phone as a microphone.",
                          "未找到虚拟声卡——手机麦克风只能播到默认设备。装一个免费的虚拟声卡，Zoom/会议软件就能把手机当成麦克风选。")));
  }
  if (!pc_audio) {
    app.output.out(fmt::format("  {}", pick_text("(muted to avoid feedback — turn on \"Play phone mic here\" in the "
                                                 "tray to hear it)",
                                                 "（默认静音以避免回声——托盘里打开「播放手机麦克风」即可听见）")));
  }

  if (!vmic::find_virtual_mic_endpoint()) return;
  audio::SharedSampleQueue tap = audio::new_sample_queue();
  mic_feed = vmic::start_mic_ring_feed(tap);
  if (!mic_feed) {
    app.output.out(fmt::format("  {}", pick_text("the mw-vmic driver is present but the audio ring could not be created",
                                                 "虚拟麦克风驱动在，但音频环创建失败")));
    return;
  }
  player->tap = std::move(tap);
  app.output.out(fmt::format("  \"Myrtlewave Microphone\" {}",
                             pick_text("is available — selectable in any meeting app", "已就绪（会议软件里可直接选择）")));
}

void PhoneAudioFeature::on(AppContext& app, const net::event::Audio& e, StreamStats& stats) {
  if (!player) return;
  audio::push_audio_packet(*player, e.packet);
  stats.mic_level = std::clamp(audio::playback_level(*player), 0.0f, 1.0f);
  stats.audio_dropped_packets = player->backlog.dropped_packets;
  stats.audio_dropped_ms = audio::dropped_milliseconds(*player);
  stats.publish_rows(app);
}

void PhoneAudioFeature::set_playback(bool pc_audio) {
  if (player) player->muted->store(!pc_audio, std::memory_order_relaxed);
}

std::optional<float> PhoneAudioFeature::level() const {
  if (!player) return std::nullopt;
  return std::clamp(audio::playback_level(*player), 0.0f, 1.0f);
}

void PhoneAudioFeature::shut_down() {
  mic_feed.reset();
  player.reset();
}

void mute_pc_command(AppContext& app, std::optional<bool> state) {
  const bool on = state.value_or(!loopback::read_speaker_mutes_local());
  loopback::write_speaker_mutes_local(on);
  app.output.out(fmt::format("  → {} {}", pick_text("mute this PC while the phone plays", "手机播放时本机静音"),
                             on ? pick_text("on", "开") : pick_text("off", "关")));
  if (on) {
    app.output.out(fmt::format("  {}", pick_text("If the app exits unexpectedly the next launch restores the volume; "
                                                 "it is never left changed permanently.",
                                                 "若程序异常退出，下次启动会自动把音量恢复；音量不会被永久改写。")));
  }
}

}  // namespace mw::app
