// The main loop: the one task that owns the running program's features and turns the phone
// connection's status and events, console lines, the one-second tick and dying tasks into
// their handlers. Where things are:
//   - the sources and the loop:            src/main_loop.cpp (run_main_loop)
//   - one handler per phone event kind:    src/event_routes.cpp (dispatch_network_event)
//   - the console's command table:         src/features/console.cpp (handle_console_line)
//   - the tick's and shutdown's steps:     src/main_loop.cpp (run_tick, shut_down)
//   - each feature's state and handlers:   src/features/<feature>.hpp
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "features/camera.hpp"
#include "features/connection.hpp"
#include "features/console.hpp"
#include "features/desktop.hpp"
#include "features/files.hpp"
#include "features/focus.hpp"
#include "features/input.hpp"
#include "features/keep_awake.hpp"
#include "features/phone_audio.hpp"
#include "features/preview.hpp"
#include "features/recording.hpp"
#include "features/remote_reach.hpp"
#include "features/screen_control.hpp"
#include "features/speaker.hpp"
#include "features/stream_stats.hpp"
#include "features/share/link_share.hpp"
#include "mirror_state.hpp"
#include "mw/app/app_context.hpp"
#include "mw/base/channel.hpp"
#include "mw/net/network.hpp"
#include "workspaces.hpp"

namespace mw::app {

struct MainLoop {
  MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  AppContext app;

  // Sources besides the tick and Ctrl+C, which the loop makes itself.
  net::StatusReceiver status;
  LoopEvents events;
  Receiver<std::string> console_lines;
  Receiver<TaskFailure> task_failures;
  Receiver<TrayCommand> tray_commands;  // closed when the program runs without a tray

  // Features with state of their own (conversation, notification relay, preferences and the
  // knock listener keep none here).
  ConnectionFeature connection;
  // Whether the keyboard focus is in a text input, for the live phone.
  FocusFeature focus;
  CameraFeature camera;
  PreviewFeature preview;
  RecordingFeature recording;
  StreamStats stats;
  KeepAwakeFeature keep_awake;
  ConsoleFeature console;
  FilesFeature files;
  DesktopFeature desktop;
  // The display mirror as the loop, the input engine and the element workers see it; its change
  // counter is the connection's session counter.
  MirrorController mirror;
  InputFeature input;
  ScreenControlFeature screen_control;
  WorkspacesFeature workspaces;
  RemoteReachFeature remote_reach;
  // The screen share, with its own threads (joined at shutdown); the share row's text last
  // given to the tray.
  std::unique_ptr<LinkShare> share;
  std::optional<std::string> last_share_text;
  ShareCodeState last_share_code;
  PhoneAudioFeature phone_audio;
  // The PC's sound to the phone; its lines go wherever the loop's output goes at the time.
  SpeakerFeature speaker{LoopOutput{[this](std::string_view l) { app.output.out(l); },
                                    [this](std::string_view l) { app.output.err(l); }}};

  // The Windows session is locked; the tray sets and clears it. Requests that act on the
  // desktop are refused while it is set; received files are not.
  bool locked = false;

  std::uint64_t heartbeat_count = 0;
};

// Hands the loop the phone connection: its handle, its status and the loop's event receiver.
void attach_network(MainLoop& loop, net::NetworkHandle network, LoopEvents events);

// Source: a new ConnectionStatus.
void handle_status_change(MainLoop& loop, const net::ConnectionStatus& status);
// Source: one event from the phone, through the routing table.
void dispatch_network_event(MainLoop& loop, const net::NetworkEvent& event);
// Source: one console line, through the command table; sets console.quit_requested for
// "quit" and "exit".
void handle_console_line(MainLoop& loop, std::string_view line);
// Source: one command of the tray; true when it asks the program to quit.
bool handle_tray_command(MainLoop& loop, const TrayCommand& command);
// Gives the tray the share's row text (when it changed), viewers, quality and code state.
void refresh_share_ui(MainLoop& loop);
// Source: the periodic duties, in their order.
boost::asio::awaitable<void> run_tick(MainLoop& loop);

// Runs until a quit, Ctrl+C, the status channel closing or a task dying; then the shutdown
// sequence. The result is the run's exit status: 0, or 1 after a task died.
boost::asio::awaitable<int> run_main_loop(MainLoop& loop);
// The shutdown sequence; `announce` prints "Shutting down…" first.
void shut_down(MainLoop& loop, bool announce);

}  // namespace mw::app
