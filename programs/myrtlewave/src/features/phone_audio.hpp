// The phone's microphone on this PC: the player (on a virtual cable when one is installed,
// muted unless the user wants to hear it here), the virtual microphone's feed from the
// player's tap, and the console's "mute this PC while the phone plays" switch.
#pragma once

#include <optional>

#include "mw/app/app_context.hpp"
#include "mw/audio/output.hpp"
#include "mw/audio/player.hpp"
#include "mw/net/network.hpp"
#include "mw/vmic/feed.hpp"

namespace mw::app {

struct StreamStats;

struct PhoneAudioFeature {
  std::optional<audio::AudioPlayer> player;
  std::optional<vmic::MicRingFeed> mic_feed;

  // Start-up: the player on the cable or the default output, muted unless `pc_audio`; then the
  // virtual microphone's feed when its driver is there.
  void start(AppContext& app, audio::OutputHost& host, bool pc_audio);
  // One packet of the phone's microphone: played, tapped, and its level and the player's drops
  // into the statistics.
  void on(AppContext& app, const net::event::Audio& e, StreamStats& stats);
  // The user's choice to hear the phone's microphone on this PC.
  void set_playback(bool pc_audio);
  // The last packet's level, 0..1; none before the player starts.
  std::optional<float> level() const;
  // The feed stops before the player it taps.
  void shut_down();
};

// Console: "mute-pc" with an optional state.
void mute_pc_command(AppContext& app, std::optional<bool> state);

}  // namespace mw::app
