// The routing table: one handler for every kind of event the phone sends. There is no
// catch-all on purpose: a new kind of NetworkEvent does not compile until it has a row here.
#include "features/agent_task.hpp"
#include "features/conversation.hpp"
#include "features/mirror.hpp"
#include "features/notify_relay.hpp"
#include "mw/app/main_loop.hpp"

namespace mw::app {
namespace {

namespace event = net::event;

// Answers to requests this PC never makes: nothing waits for them.
template <typename Answer>
void unasked(const Answer&) {}

struct Routes {
  MainLoop& loop;
  AppContext& app = loop.app;

  // Session and connection.
  void operator()(const event::Status& e) const {
    loop.connection.on(app, e);
    // Also from the event: the status watch keeps only the latest value and can skip a
    // session's end that a reconnection followed at once, while the event comes in order with
    // the transfer's own frames.
    loop.files.on_status(app, e.status);
  }
  void operator()(const event::PhonesChanged& e) const { loop.connection.on(app, e); }
  void operator()(const event::FeatureState& e) const {
    loop.speaker.on_feature_state(app.network, e.state.speaker_on, loop.connection.was_live);
    loop.connection.on(app, e);
    loop.stats.on(app, e);
  }
  void operator()(const event::RoundTrip& e) const {
    loop.connection.on(app, e);
    loop.stats.on(app, e);
  }

  // The stream.
  void operator()(const event::Metadata& e) const {
    loop.camera.on(app, e);
    record_metadata(loop.stats, e.metadata);
  }
  void operator()(const event::Media& e) const {
    loop.recording.on(e);
    loop.camera.on(app, e);
    loop.stats.on(e);
  }
  void operator()(const event::Audio& e) const {
    loop.phone_audio.on(app, e, loop.stats);
    loop.stats.on(app, e);
    loop.recording.on(e);
  }
  void operator()(const event::Touch& e) const {
    loop.stats.on(app, e);
    loop.input.on(app, e, loop.locked);
  }
  void operator()(const event::Key& e) const {
    loop.stats.on(app, e);
    loop.input.on(app, e, loop.locked);
  }

  // Messages.
  void operator()(const event::Notification& e) const { notify_relay::on(app, e); }
  void operator()(const event::Conversation& e) const { conversation::on(app, e); }

  void operator()(const event::AppList& e) const { unasked(e); }
  void operator()(const event::WindowList& e) const { unasked(e); }
  void operator()(const event::CommandResult& e) const { unasked(e); }

  void operator()(const event::AppListRequested& e) const { loop.desktop.on(app, e); }
  void operator()(const event::WindowListRequested& e) const { loop.desktop.on(app, e); }
  void operator()(const event::InstalledAppsRequested& e) const { loop.desktop.on(app, e); }
  void operator()(const event::FileOffer& e) const { loop.files.on(app, e); }
  void operator()(const event::FileChunk& e) const { loop.files.on_chunk(app, e.data); }
  void operator()(const event::FileComplete& e) const { loop.files.on(app, e); }
  void operator()(const event::Clipboard& e) const { loop.desktop.on(app, e); }
  void operator()(const event::ClipboardRequested& e) const { loop.desktop.on(app, e); }
  void operator()(const event::TextCommand& e) const { loop.desktop.on(app, e, loop.locked); }
  void operator()(const event::SystemCommand& e) const {
    loop.desktop.on(app, e, loop.locked);
    loop.stats.take_desktop_notes(app, loop.desktop);
  }
  void operator()(const event::ActivateApp& e) const { loop.desktop.on(app, e, loop.locked); }
  void operator()(const event::QuitApp& e) const { loop.desktop.on(app, e, loop.locked); }
  void operator()(const event::ScreenControl& e) const {
    // The mirror's own commands (start, stop, select, follow, extend), then the marks.
    handle_mirror_command(loop.mirror, e.control, app.network, app.output);
    loop.screen_control.on(app, e);
  }
  void operator()(const event::ScreenInput& e) const {
    // The pointer's actions go to the input engine, element presses and option choices to the
    // element workers.
    loop.input.on(app, e, loop.locked, loop.mirror);
    loop.screen_control.on(app, e, loop.locked);
  }
  void operator()(const event::AgentTask& e) const { agent_task::on(app, e); }
  void operator()(const event::AgentToolInvoke& e) const { loop.workspaces.on(app, e.invoke); }
  void operator()(const event::WorkspaceRequest& e) const { loop.workspaces.on(app, e.request); }
};

}  // namespace

void dispatch_network_event(MainLoop& loop, const net::NetworkEvent& event) { std::visit(Routes{loop}, event); }

}  // namespace mw::app
