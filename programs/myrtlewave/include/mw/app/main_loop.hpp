// The main loop: the one task that owns the running program's state and turns the phone
// connection's status and events, console lines and the one-second tick into actions.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "mw/app/command_line.hpp"
#include "mw/base/channel.hpp"
#include "mw/base/clock.hpp"
#include "mw/net/network.hpp"
#include "mw/record/recorder.hpp"
#include "mw/vcam/camera_publisher.hpp"
#include "mw/vcam/h264_decoder.hpp"

namespace mw::app {

// What the tray would show; kept here while the program has no tray of its own.
struct UiState {
  std::string status_text;
  std::string verdict;
  std::string report;
  std::optional<std::pair<std::string, std::string>> pending_balloon;
  std::optional<protocol::FeatureStateSnapshot> feature_state;  // none: unknown
  bool recording = false;
};

struct UiHandle {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<UiState> state = std::make_shared<UiState>();
  template <typename F>
  void update(F&& f) const {
    std::lock_guard lock(*mutex);
    f(*state);
  }
  UiState copy() const {
    std::lock_guard lock(*mutex);
    return *state;
  }
};

// Process-wide cells shared with threads outside the loop.
extern std::atomic<std::uint64_t> last_phone_input_micros;
extern std::atomic<std::uint64_t> screen_input_recent_until;
extern std::atomic<bool> recording_active;

// Appends a notice that the tick turns into a tray balloon.
void queue_notice(std::string body);
// Takes every queued notice as (title, body).
std::vector<std::pair<std::string, std::string>> take_notices();

// Where the loop's console lines go; tests capture them.
struct LoopOutput {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};
LoopOutput console_output();

// A recording in progress with its own Opus decoder for the phone's audio (none when it could
// not be made: Opus audio is then not recorded).
struct Recording {
  record::Recorder recorder;
  std::optional<record::OpusDecoder> opus;
};

struct MainLoop {
  CommandLineOptions options;
  net::NetworkHandle network;
  net::StatusReceiver status;
  net::DiagnosticsReceiver diagnosis;
  net::EventReceiver events;
  Receiver<std::string> console_lines;
  UiHandle ui;
  LoopOutput output = console_output();

  // Status handling.
  bool was_live = false;
  std::shared_ptr<std::atomic<std::uint64_t>> live_generation =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> live_flag = std::make_shared<std::atomic<bool>>(false);
  bool input_may_be_held = false;
  std::optional<std::string> in_use_by;
  std::string last_status_line;

  // Event handling.
  std::optional<std::pair<std::string, std::optional<std::string>>> session_pair;
  std::shared_ptr<std::atomic<std::uint64_t>> session_counter =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t media_units = 0;
  std::uint64_t video_bytes = 0;
  std::uint64_t touch_events = 0;
  std::uint64_t key_events = 0;
  std::uint64_t audio_packets = 0;
  std::optional<Clock::time_point> first_media_at;
  std::optional<Clock::time_point> last_video_at;  // no video yet while none
  Clock::time_point key_logged_at = Clock::now();
  Clock::time_point latency_logged_at = Clock::now();
  std::optional<std::uint32_t> announced_fps;
  std::optional<double> announced_kbps;
  std::optional<protocol::StreamMetadata> metadata;
  std::optional<protocol::FeatureStateSnapshot> features;

  // The camera video: decoder (none when start-up made none), the preview's slot, publishing
  // (none while the virtual camera is off) and the recording.
  std::optional<vcam::H264Decoder> decoder;
  std::shared_ptr<vcam::LatestFrameSlot> frame_slot = vcam::new_frame_slot();
  std::optional<vcam::CameraPublisher> camera_publisher;
  std::optional<Recording> recorder;
  Clock::time_point keyframe_asked_at = Clock::now() - std::chrono::seconds(2);
  std::uint64_t refusals_reported = 0;
  std::string preview_status;  // what the preview window shows while no picture is decoded

  // Console and tick.
  bool quit_requested = false;
  std::uint64_t heartbeat_count = 0;
};

// Source 1: a new ConnectionStatus.
void handle_status_change(MainLoop& loop, const net::ConnectionStatus& status);
// Source 3: one event from the phone.
void dispatch_network_event(MainLoop& loop, const net::NetworkEvent& event);
// Starts a recording named after the current second, or prints why it could not start.
std::optional<Recording> begin_recording(std::int64_t width, std::int64_t height, std::int64_t fps);
// Finishes the files; the saved MP4 path, or none when no video was saved.
std::optional<std::filesystem::path> stop_recording(Recording recording);
// An audio packet as samples for the recording's WAV file.
std::vector<std::int16_t> recording_samples(std::optional<record::OpusDecoder>& opus,
                                            const protocol::AudioPacket& packet);
// The recordings folder: USERPROFILE (or ".") / Videos / Myrtlewave. Creates nothing.
std::filesystem::path videos_folder();

// Source 6: one console line; sets quit_requested for "quit" and "exit".
void handle_console_line(MainLoop& loop, std::string_view line);
// Source 0: the periodic duties.
void run_tick(MainLoop& loop);

// Runs until a quit, Ctrl+C or the status channel closing; then the shutdown sequence.
boost::asio::awaitable<void> run_main_loop(MainLoop& loop);
// The shutdown sequence; `announce` prints "Shutting down…" first.
void shut_down(MainLoop& loop, bool announce);

// Whether the user switched on the forwarding of desktop notifications (notify-relay.enabled).
bool notify_relay_enabled();

}  // namespace mw::app
