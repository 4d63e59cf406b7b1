// One viewer: the session that answers its offer and attaches it to the room, the handler of
// its connection's events, and its pages' data channels.
//
// Tasks, per viewer, each detached and holding what it uses:
// - `viewer_session`: one per "offer", started by the room loop; ends once the answer is sent.
// - `write_viewer_frames` (frame_pump.cpp) and `forward_viewer_audio`: started by the session;
//   end when the viewer is released (their queues close) or a write fails.
// - `await_viewer_key`: for a viewer let in by code; ends after the key wait.
// - `relay_viewer_channel`: one per data channel, started by its first event; ends at its close.
// The WebRTC stack's threads call `PeerEvents`, which only sets flags, asks for a key picture
// or hands a channel's event to its relay.
#include "mw/link/viewer_session.hpp"

// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <fmt/format.h>

#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"
#include "mw/link/datachannel_messages.hpp"
#include "mw/link/frame_pump.hpp"
#include "mw/link/page_input.hpp"
#include "mw/link/status_lines.hpp"
#include "room_text.hpp"

namespace mw::link {

namespace asio = boost::asio;

// ---- pages -----------------------------------------------------------------------------------

asio::awaitable<void> on_data_channel(Console& console, std::shared_ptr<PageState> page,
                                      std::shared_ptr<DataChannel> channel) {
  const std::string label = channel->label();
  console.out(fmt::format("[input] viewer={} data channel '{}' attached", page->viewer, escape_for_log(label)));
  if (label != "actions") co_return;
  // Each value is copied under the lock and sent after it: the lock never spans a send.
  std::vector<std::string> snapshot;
  {
    std::lock_guard lock(page->mutex);
    const ViewerId v = page->viewer;
    if (page->role) snapshot.push_back(tagged(role_message(*page->role), v));
    snapshot.push_back(tagged(quality_message(page->tier), v));
    if (page->apps) snapshot.push_back(apps_message(*page->apps));
    if (page->foreground) snapshot.push_back(foreground_message(page->foreground->id, page->foreground->name));
    if (page->target) snapshot.push_back(target_message(*page->target));
    const auto focus = page->focus.value_or(AppLine::Focus{});
    snapshot.push_back(tagged(focus_message(focus.text, focus.known), v));
    if (page->viewer_count) snapshot.push_back(tagged(viewers_message(*page->viewer_count), v));
  }
  for (auto& text : snapshot) (void)co_await channel->send_text(std::move(text));
}

asio::awaitable<void> handle_page_message(Console& console, std::shared_ptr<PageState> page,
                                          std::shared_ptr<DataChannel> channel, std::string bytes) {
  const std::string text = to_valid_utf8(bytes);
  const ViewerId viewer = page->viewer;
  if (auto request = parse_viewer_request(text)) {
    if (std::holds_alternative<ViewerRequest::Apps>(request->value)) {
      std::optional<std::vector<AppEntry>> apps;
      {
        std::lock_guard lock(page->mutex);
        apps = page->apps;
      }
      if (!apps) {
        console.out(fmt::format("[apps] viewer={} asked for the app list before the Mac sent one", viewer));
        co_return;
      }
      auto sent = co_await channel->send_text(apps_message(*apps));
      if (!sent) console.err(fmt::format("[apps] could not answer viewer={}: {}", viewer, escape_for_log(sent.error())));
      co_return;
    }
    const auto& target = std::get<ViewerRequest::Target>(request->value).target;
    std::optional<bool> role;
    {
      std::lock_guard lock(page->mutex);
      role = page->role;
    }
    if (role != true) {
      console.out(fmt::format("[target] viewer={} asked to retarget while watch-only; refused", viewer));
      co_return;
    }
    std::string kind(target_kind_word(target.kind));
    if (target.kind == CaptureTarget::Kind::App) kind += " " + escape_for_log(target.id);
    console.out(fmt::format("[target] viewer={} asked for kind={} reason=viewer", viewer, kind));
    auto line = tag_with_viewer(target_request_line(target), viewer);
    if (!line) console.err("[target] the request was not a JSON object; dropped");
    else if (!page->app_lines.send(std::move(*line))) console.err("[target] the app closed; the target was not requested");
    co_return;
  }
  auto input = translate_page_input(text);
  if (!input) {
    console.err(fmt::format("[input] viewer={} page message ignored (unknown shape): {}", viewer,
                            escape_for_log(first_chars(text, 80))));
    co_return;
  }
  std::size_t queued = 0;
  for (const auto& line : input->lines) {
    auto t = tag_with_viewer(line, viewer);
    if (!t) {
      console.err("[input] a translated line was not a JSON object; dropped");
      continue;
    }
    if (!page->app_lines.send(std::move(*t))) {
      console.err("[input] the app closed; the gesture is dropped");
      continue;
    }
    ++queued;
  }
  if (queued)
    console.out(fmt::format("[input] viewer={} {}: {} line(s) → app", viewer, escape_for_log(channel->label()), queued));
}

// ---- viewer session --------------------------------------------------------------------------

namespace {

std::string_view peer_state_word(PeerState s) {
  switch (s) {
    case PeerState::New: return "new";
    case PeerState::Connecting: return "connecting";
    case PeerState::Connected: return "connected";
    case PeerState::Disconnected: return "disconnected";
    case PeerState::Failed: return "failed";
    case PeerState::Closed: return "closed";
  }
  return "unknown";
}

asio::awaitable<void> forward_viewer_audio(Console& console, std::shared_ptr<ViewerAudio> audio,
                                           std::shared_ptr<ViewerPeer> peer) {
  for (;;) {
    auto packet = audio->pop();
    if (!packet) {
      if (audio->closed()) co_return;
      co_await audio->wake().notified();
      continue;
    }
    auto written = co_await peer->write_audio(*packet);
    if (written) {
      ++audio->sent;
    } else if (written.error().find("not binding") != std::string::npos) {
      ++audio->not_ready;
    } else {
      console.err("[audio] listener write failed: " + escape_for_log(written.error()));
      co_return;
    }
  }
}

// A viewer let in by code that offers no browser key gets the host's default after the wait.
// A viewer that left meanwhile gets nothing: the app would otherwise hold a grant for a viewer
// it was already told is gone. One whose entry a second offer replaced gets its grant from
// that offer's own wait.
asio::awaitable<void> await_viewer_key(std::shared_ptr<RoomState> room, ViewerId viewer,
                                       std::weak_ptr<ViewerLink> entry) {
  mw::Timer timer(room->executor, room->key_wait);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  {
    std::lock_guard lock(room->table_mutex);
    auto it = room->viewers.find(viewer);
    if (it == room->viewers.end() || it->second != entry.lock()) co_return;
  }
  {
    std::lock_guard lock(room->admission_mutex);
    if (room->admission.viewer_credentials.contains(viewer)) co_return;
  }
  const bool allow = !room->view_only;
  room->console->out(fmt::format(
      "[input] viewer={} offered no key within 3 s; asking the app for the host default (canControl={})", viewer,
      bool_word(allow)));
  send_grant_request(*room, viewer, allow);
}

// One data channel's events, handled one at a time in the order the stack reported them, so a
// page's clicks and keys reach the app in the order they were made.
asio::awaitable<void> relay_viewer_channel(std::shared_ptr<RoomState> room, std::shared_ptr<PageState> page,
                                           std::shared_ptr<DataChannel> channel, mw::Receiver<ChannelEvent> events) {
  Console& console = *room->console;
  const std::string label = channel->label();
  console.out(format_channel_line(label, channel->ordered(), channel->max_retransmits()));
  {
    std::lock_guard lock(page->mutex);
    if (label == "actions") page->actions = channel;
    else if (label == "pointer") page->pointer = channel;
  }
  if (label != "actions" && label != "pointer")
    console.out(fmt::format("[input] channel '{}' attached (not one this process uses)", escape_for_log(label)));
  channel.reset();  // each event brings its channel; the task keeps none between them
  room.reset();
  bool opened = false;
  for (;;) {
    auto event = co_await events.recv();
    if (!event) co_return;
    switch (event->kind) {
      case ChannelEvent::Kind::Open:
        if (!std::exchange(opened, true)) co_await on_data_channel(console, page, std::move(event->channel));
        break;
      case ChannelEvent::Kind::Message:
        co_await handle_page_message(console, page, std::move(event->channel), std::move(event->bytes));
        break;
      case ChannelEvent::Kind::Error:
        console.err(fmt::format("[input] viewer={} data channel '{}' reported an error", page->viewer,
                                escape_for_log(label)));
        break;
      case ChannelEvent::Kind::Close:
        console.out(fmt::format("[input] viewer={} data channel '{}' closed", page->viewer, escape_for_log(label)));
        co_return;
    }
  }
}

}  // namespace

// The ordered queue of each of a viewer's channels, started with the channel's first event.
class ChannelRelays {
 public:
  void post(const std::weak_ptr<RoomState>& weak_room, const std::shared_ptr<PageState>& page,
            std::shared_ptr<DataChannel> channel, ChannelEvent event) {
    auto room = weak_room.lock();
    if (!room) return;
    const DataChannel* key = channel.get();
    const bool last = event.kind == ChannelEvent::Kind::Close;
    event.channel = channel;
    std::lock_guard lock(mutex_);
    auto it = queues_.find(key);
    if (it == queues_.end()) {
      auto [tx, rx] = mw::unbounded_channel<ChannelEvent>();
      it = queues_.emplace(key, std::move(tx)).first;
      asio::co_spawn(room->executor, relay_viewer_channel(room, page, std::move(channel), std::move(rx)),
                     asio::detached);
    }
    it->second.send(std::move(event));
    if (last) queues_.erase(it);  // the task ends after the close; nothing later is queued
  }

 private:
  std::mutex mutex_;
  std::map<const DataChannel*, mw::Sender<ChannelEvent>> queues_;
};

PeerEvents::PeerEvents(std::weak_ptr<RoomState> room, std::shared_ptr<PageState> page)
    : room_(std::move(room)), page_(std::move(page)), relays_(std::make_shared<ChannelRelays>()) {}

void PeerEvents::bind(const std::shared_ptr<ViewerLink>& link) {
  std::lock_guard lock(link_mutex_);
  link_ = link;
}

std::shared_ptr<ViewerLink> PeerEvents::link() const {
  std::lock_guard lock(link_mutex_);
  return link_.lock();
}

void PeerEvents::on_peer_state(PeerState state) {
  auto room = room_.lock();
  if (!room) return;
  const ViewerId viewer = page_->viewer;
  room->console->out(fmt::format("[pc] viewer={} state {}", viewer, peer_state_word(state)));
  auto link = this->link();
  if (!link) return;
  if (state == PeerState::Connected) {
    link->ready = true;
    ask_for_key_picture(*room, *link);
    room->console->out(fmt::format("[pc] viewer={} attached: forcing a key picture", viewer));
  } else if (state == PeerState::Disconnected || state == PeerState::Failed || state == PeerState::Closed) {
    link->ready = false;
  }
}

void PeerEvents::on_keyframe_feedback(std::size_t packets) {
  auto room = room_.lock();
  if (!room || packets == 0) return;
  room->console->out(fmt::format("[pc] viewer={} keyframe feedback ({} packets)", page_->viewer, packets));
  if (auto link = this->link()) {
    ++link->key_requests;
    ask_for_key_picture(*room, *link);
  } else {
    room->key_requests.send(Unit{});
  }
}

void PeerEvents::on_channel_event(std::shared_ptr<DataChannel> channel, ChannelEvent event) {
  relays_->post(room_, page_, std::move(channel), std::move(event));
}

PeerCallbacks PeerEvents::callbacks(const std::shared_ptr<PeerEvents>& events) {
  PeerCallbacks cb;
  cb.on_state = [events](PeerState state) { events->on_peer_state(state); };
  cb.on_channel_open = [events](std::shared_ptr<DataChannel> channel) {
    events->on_channel_event(std::move(channel), {ChannelEvent::Kind::Open, {}, nullptr});
  };
  cb.on_channel_message = [events](std::shared_ptr<DataChannel> channel, std::string bytes) {
    events->on_channel_event(std::move(channel), {ChannelEvent::Kind::Message, std::move(bytes), nullptr});
  };
  cb.on_channel_closed = [events](std::shared_ptr<DataChannel> channel) {
    events->on_channel_event(std::move(channel), {ChannelEvent::Kind::Close, {}, nullptr});
  };
  cb.on_channel_error = [events](std::shared_ptr<DataChannel> channel) {
    events->on_channel_event(std::move(channel), {ChannelEvent::Kind::Error, {}, nullptr});
  };
  cb.on_keyframe_feedback = [events](std::size_t packets) { events->on_keyframe_feedback(packets); };
  return cb;
}

namespace {

asio::awaitable<std::expected<void, HostError>> viewer_session(std::shared_ptr<RoomState> room, ViewerId viewer,
                                                               mw::json::Value payload, bool relay) {
  Console& console = *room->console;
  console.out(fmt::format("[turn] viewer={} offer relay={}", viewer, bool_word(relay)));
  const auto* sdp = payload.find("sdp");
  if (!sdp || !sdp->is_string()) co_return std::unexpected(HostError("offer without an sdp"));

  auto page = std::make_shared<PageState>();
  page->viewer = viewer;
  page->app_lines = room->app_lines;
  {
    std::lock_guard lock(room->quality_mutex);
    page->tier = room->current_tier;
  }
  {
    std::lock_guard lock(room->latest_mutex);
    page->focus = room->latest_focus;
    if (!room->latest_apps.empty()) page->apps = room->latest_apps;
    page->foreground = room->latest_foreground;
    page->target = room->latest_target;
  }

  PeerSetup setup;
  setup.viewer = viewer;
  setup.relay = relay;
  setup.ice_addrs = room->ice_addrs;
  setup.profile_level_id = room->profile_level_id;
  {
    std::lock_guard lock(room->relay_mutex);
    if (relay && room->relay) setup.ice_servers.push_back(*room->relay);
  }
  if (relay && setup.ice_servers.empty())
    console.err(fmt::format("[turn] viewer={} asked for the relay, but no TURN credential is configured; the answer "
                            "will carry direct candidates only", viewer));

  auto events = std::make_shared<PeerEvents>(room, page);
  auto peer = room->peers->create(setup, PeerEvents::callbacks(events));
  if (!peer) co_return std::unexpected(peer.error());
  auto answer = co_await (*peer)->answer_offer(sdp->as_string());
  if (!answer) {
    co_await (*peer)->close();
    co_return std::unexpected(answer.error());
  }

  auto link = std::make_shared<ViewerLink>();
  link->viewer = viewer;
  link->peer = *peer;
  link->video_ssrc = answer->video_ssrc;
  link->video_payload_type = answer->video_payload_type;
  link->playout_delay_id = answer->playout_delay_id;
  link->page = page;
  auto [frames_tx, frames_rx] = mw::bounded_channel<PacketList>(std::max<std::uint64_t>(1, room->settings.queue_depth));
  link->frames = std::move(frames_tx);
  events->bind(link);
  asio::co_spawn(room->executor, write_viewer_frames(console, std::move(frames_rx), *peer), asio::detached);

  if (answer->has_audio) {
    auto audio = new_viewer_audio(answer->audio_ssrc, answer->audio_payload_type);
    std::shared_ptr<ViewerAudio> replaced;
    {
      std::lock_guard lock(room->audio.mutex);
      auto& slot = room->audio.viewers[viewer];
      replaced = std::exchange(slot, audio);
    }
    if (replaced) replaced->close();
    asio::co_spawn(room->executor, forward_viewer_audio(console, audio, *peer), asio::detached);
  }

  std::shared_ptr<ViewerLink> replaced_link;
  std::vector<std::shared_ptr<ViewerLink>> attached;
  {
    std::lock_guard lock(room->table_mutex);
    replaced_link = std::exchange(room->viewers[viewer], link);
    for (const auto& [id, l] : room->viewers) attached.push_back(l);
  }
  if (replaced_link) {
    console.out(fmt::format("[pc] viewer={} sent a second offer; closing the previous connection", viewer));
    replaced_link->frames.close();
    if (replaced_link->peer) co_await replaced_link->peer->close();
  }
  {
    std::lock_guard lock(room->attach_mutex);
    if (!room->first_attach) room->first_attach = mw::Clock::now();
  }
  for (const auto& l : attached) {
    {
      std::lock_guard lock(l->page->mutex);
      l->page->viewer_count = attached.size();
    }
    co_await send_on_actions_channel(console, tagged(viewers_message(attached.size()), l->viewer), l->page, "viewers");
  }

  // The control decision: a remembered browser's stored flag, else the default after the key wait.
  std::optional<std::string> credential;
  {
    std::lock_guard lock(room->admission_mutex);
    if (auto it = room->admission.viewer_credentials.find(viewer); it != room->admission.viewer_credentials.end())
      credential = it->second;
  }
  std::optional<bool> stored;
  if (credential) {
    std::lock_guard lock(room->store_mutex);
    stored = credential_can_control(room->store, *credential);
  }
  if (stored) send_grant_request(*room, viewer, *stored);
  else asio::co_spawn(room->executor, await_viewer_key(room, viewer, link), asio::detached);

  console.out(fmt::format("[pc] viewer={} answer ready: pt={} ssrc={}", viewer,
                          static_cast<unsigned>(answer->video_payload_type), answer->video_ssrc));
  room->outbound.send(answer_frame(viewer, answer->sdp));
  co_return std::expected<void, HostError>{};
}

}  // namespace

void spawn_viewer_session(std::shared_ptr<RoomState> room, ViewerId viewer, mw::json::Value payload, bool relay) {
  auto exec = room->executor;
  asio::co_spawn(
      exec,
      [room = std::move(room), viewer, payload = std::move(payload), relay]() mutable -> asio::awaitable<void> {
        auto r = co_await viewer_session(room, viewer, std::move(payload), relay);
        if (!r) room->console->err(fmt::format("[host] viewer={} offer failed: {}", viewer, escape_for_log(r.error().text())));
      },
      asio::detached);
}


}  // namespace mw::link
