#include "mw/link/room.hpp"

// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <fmt/format.h>

#include <random>

#include "mw/base/interval.hpp"
#include "mw/base/log_text.hpp"
#include "mw/base/select.hpp"
#include "mw/base/text.hpp"
#include "mw/link/datachannel_messages.hpp"
#include "mw/link/page_input.hpp"
#include "mw/link/status_lines.hpp"
#include "mw/link/value_readers.hpp"

namespace mw::link {

namespace asio = boost::asio;

namespace {

MonoTime mono_now() { return MonoTime(mw::Clock::now().time_since_epoch()); }

std::string tagged(std::string_view message, ViewerId viewer) {
  return tag_with_viewer(message, viewer).value_or(std::string(message));
}

std::string_view bool_word(bool b) { return b ? "true" : "false"; }

std::uint32_t random_u32() {
  std::random_device rd;
  return static_cast<std::uint32_t>(rd());
}

}  // namespace

std::vector<std::shared_ptr<ViewerLink>> snapshot_viewers(RoomState& room) {
  std::lock_guard lock(room.table_mutex);
  std::vector<std::shared_ptr<ViewerLink>> out;
  out.reserve(room.viewers.size());
  for (const auto& [id, link] : room.viewers) out.push_back(link);
  return out;
}

// ---- operations on one viewer ----------------------------------------------------------------

void send_grant_request(RoomState& room, ViewerId viewer, bool can_control) {
  if (room.app_lines.send(grant_line(viewer, can_control)))
    room.console->out(fmt::format("[input] viewer={} asked the app for canControl={}", viewer, bool_word(can_control)));
  else
    room.console->err(fmt::format("[input] no app socket; viewer={}'s grant was not requested", viewer));
}

asio::awaitable<void> send_on_actions_channel(Console& console, std::string text, std::shared_ptr<PageState> page,
                                              std::string label) {
  std::shared_ptr<DataChannel> channel;
  {
    std::lock_guard lock(page->mutex);
    channel = page->actions;
  }
  if (!channel) {
    console.out(fmt::format("[input] viewer={} has no actions channel yet; the {} will be sent on open", page->viewer, label));
    co_return;
  }
  auto sent = co_await channel->send_text(std::move(text));
  if (!sent)
    console.err(fmt::format("[input] could not send the {} to viewer={}: {}", label, page->viewer, escape_for_log(sent.error())));
}

asio::awaitable<bool> release_viewer(std::shared_ptr<RoomState> room, ViewerId viewer) {
  std::shared_ptr<ViewerLink> link;
  {
    std::lock_guard lock(room->table_mutex);
    auto it = room->viewers.find(viewer);
    if (it == room->viewers.end()) co_return false;
    link = std::move(it->second);
    room->viewers.erase(it);
  }
  link->frames.close();
  if (link->peer) co_await link->peer->close();
  const auto remaining = snapshot_viewers(*room);
  for (const auto& other : remaining) {
    {
      std::lock_guard lock(other->page->mutex);
      other->page->viewer_count = remaining.size();
    }
    co_await send_on_actions_channel(*room->console, tagged(viewers_message(remaining.size()), other->viewer),
                                     other->page, "viewers");
  }
  std::shared_ptr<ViewerAudio> audio;
  {
    std::lock_guard lock(room->audio.mutex);
    if (auto it = room->audio.viewers.find(viewer); it != room->audio.viewers.end()) {
      audio = std::move(it->second);
      room->audio.viewers.erase(it);
    }
  }
  if (audio) {
    audio->close();
    room->console->out(fmt::format("[audio] viewer={} audio closed: sent={} dropped={} notReady={}", viewer,
                                   audio->sent.load(), audio->dropped.load(), audio->not_ready.load()));
  }
  room->app_lines.send(release_line(viewer));  // dropped quietly without an app
  co_return true;
}

asio::awaitable<void> kick_viewer(std::shared_ptr<RoomState> room, ViewerId viewer) {
  {
    std::lock_guard lock(room->admission_mutex);
    forget_viewer(room->admission, viewer);
  }
  if (co_await release_viewer(room, viewer)) room->console->out(viewer_disconnected_line(viewer));
  room->outbound.send(kick_frame(viewer));
}

asio::awaitable<void> apply_quality_command(std::shared_ptr<RoomState> room, QualityTier tier, std::string reason) {
  bool changed;
  {
    std::lock_guard lock(room->quality_mutex);
    changed = room->current_tier != tier;
    room->current_tier = tier;
  }
  if (!room->app_lines.send(quality_line(tier)))
    room->console->err("[quality] no app socket; the room stays at its current encoding");
  for (const auto& link : snapshot_viewers(*room)) {
    {
      std::lock_guard lock(link->page->mutex);
      link->page->tier = tier;
    }
    co_await send_on_actions_channel(*room->console, tagged(quality_message(tier), link->viewer), link->page, "quality");
  }
  if (!changed) reason += ", unchanged";
  room->console->out(format_quality_line(tier, reason));
}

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
asio::awaitable<void> await_viewer_key(std::shared_ptr<RoomState> room, ViewerId viewer) {
  mw::Timer timer(room->executor, room->key_wait);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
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

struct ChannelEvent {
  enum class Kind { Open, Message, Error, Close } kind = Kind::Message;
  std::string bytes;
  std::shared_ptr<DataChannel> channel;
};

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

PeerCallbacks make_callbacks(std::weak_ptr<RoomState> weak_room, std::shared_ptr<PageState> page,
                             std::shared_ptr<std::weak_ptr<ViewerLink>> link_slot) {
  PeerCallbacks cb;
  const ViewerId viewer = page->viewer;
  cb.on_state = [weak_room, link_slot, viewer](PeerState state) {
    auto room = weak_room.lock();
    if (!room) return;
    room->console->out(fmt::format("[pc] viewer={} state {}", viewer, peer_state_word(state)));
    auto link = link_slot->lock();
    if (!link) return;
    if (state == PeerState::Connected) {
      link->ready = true;
      link->needs_key = true;
      room->key_requests.send(Unit{});
      room->console->out(fmt::format("[pc] viewer={} attached: forcing a key picture", viewer));
    } else if (state == PeerState::Disconnected || state == PeerState::Failed || state == PeerState::Closed) {
      link->ready = false;
    }
  };
  auto relays = std::make_shared<ChannelRelays>();
  cb.on_channel_open = [weak_room, page, relays](std::shared_ptr<DataChannel> channel) {
    relays->post(weak_room, page, std::move(channel), {ChannelEvent::Kind::Open, {}});
  };
  cb.on_channel_message = [weak_room, page, relays](std::shared_ptr<DataChannel> channel, std::string bytes) {
    relays->post(weak_room, page, std::move(channel), {ChannelEvent::Kind::Message, std::move(bytes)});
  };
  cb.on_channel_closed = [weak_room, page, relays](std::shared_ptr<DataChannel> channel) {
    relays->post(weak_room, page, std::move(channel), {ChannelEvent::Kind::Close, {}});
  };
  cb.on_channel_error = [weak_room, page, relays](std::shared_ptr<DataChannel> channel) {
    relays->post(weak_room, page, std::move(channel), {ChannelEvent::Kind::Error, {}});
  };
  cb.on_keyframe_feedback = [weak_room, link_slot, viewer](std::size_t packets) {
    auto room = weak_room.lock();
    if (!room || packets == 0) return;
    room->console->out(fmt::format("[pc] viewer={} keyframe feedback ({} packets)", viewer, packets));
    if (auto link = link_slot->lock()) {
      ++link->key_requests;
      link->needs_key = true;
    }
    room->key_requests.send(Unit{});
  };
  return cb;
}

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

  auto link_slot = std::make_shared<std::weak_ptr<ViewerLink>>();
  auto peer = room->peers->create(setup, make_callbacks(room, page, link_slot));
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
  link->page = page;
  auto [frames_tx, frames_rx] = mw::bounded_channel<PacketList>(std::max<std::uint64_t>(1, room->settings.queue_depth));
  link->frames = std::move(frames_tx);
  *link_slot = link;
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
  else asio::co_spawn(room->executor, await_viewer_key(room, viewer), asio::detached);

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

// ---- admission ---------------------------------------------------------------------------------

namespace {

asio::awaitable<void> carry_out(std::shared_ptr<RoomState> room, AdmissionSteps steps) {
  for (auto& step : steps) {
    if (auto* s = std::get_if<LogOut>(&step)) room->console->out(s->line);
    else if (auto* e = std::get_if<LogErr>(&step)) room->console->err(e->line);
    else if (auto* f = std::get_if<SendSignal>(&step)) room->outbound.send(std::move(f->text));
    else if (auto* c = std::get_if<ClaimViewer>(&step)) room->outbound.send(claim_frame(c->viewer));
    else if (auto* g = std::get_if<AskGrant>(&step)) send_grant_request(*room, g->viewer, g->can_control);
    else if (auto* k = std::get_if<KickViewer>(&step)) co_await kick_viewer(room, k->viewer);
  }
}

std::optional<bool> recorded_control(RoomState& room, ViewerId viewer) {
  std::shared_ptr<PageState> page;
  {
    std::lock_guard lock(room.table_mutex);
    if (auto it = room.viewers.find(viewer); it != room.viewers.end()) page = it->second->page;
  }
  if (!page) return std::nullopt;
  std::lock_guard lock(page->mutex);
  return page->role;
}

}  // namespace

asio::awaitable<void> expire_unanswered_challenges(std::shared_ptr<RoomState> room) {
  AdmissionSteps steps;
  {
    std::lock_guard lock(room->admission_mutex);
    steps = expire_challenges(room->admission, mono_now());
  }
  co_await carry_out(room, std::move(steps));
}

// ---- signalling frames ---------------------------------------------------------------------

asio::awaitable<bool> dispatch_signal_frame(std::shared_ptr<RoomState> room, const mw::json::Value& frame) {
  Console& console = *room->console;
  const auto* type_value = frame.find("type");
  if (!type_value || !type_value->is_string()) {
    console.err("[host] ignoring a signal frame with no type");
    co_return false;
  }
  const std::string& type = type_value->as_string();
  if (type == "viewer-joined") {
    if (auto id = frame_id_member(frame)) console.out(fmt::format("[signal] viewer={} joined", *id));
    else console.err("[signal] viewer-joined without an id");
  } else if (type == "viewer-left") {
    auto id = frame_id_member(frame);
    if (!id) co_return false;
    {
      std::lock_guard lock(room->admission_mutex);
      forget_viewer(room->admission, *id);
    }
    if (co_await release_viewer(room, *id))
      console.out(fmt::format("[signal] viewer={} left; its connection is closed, the others are not", *id));
    else
      console.out(fmt::format("[signal] viewer={} left (nothing was attached)", *id));
  } else if (type == "credential-joined") {
    auto id = frame_id_member(frame);
    if (!id) {
      console.err("[cred] credential-joined without an id; dropped");
      co_return false;
    }
    const auto* cred = frame.find("credential");
    const std::string credential = cred && cred->is_string() ? cred->as_string() : std::string();
    AdmissionSteps steps;
    {
      std::scoped_lock lock(room->store_mutex, room->admission_mutex);
      steps = decide_credential_joined({room->identity, room->host_spki_b64, room->store, room->admission}, *id,
                                       credential, mono_now());
    }
    co_await carry_out(room, std::move(steps));
  } else if (type == "auth") {
    auto viewer = frame_viewer_id(frame);
    const auto* payload = frame.find("payload");
    if (!viewer || !payload) {
      console.err("[cred] an auth frame arrived without a viewer or a payload");
      co_return false;
    }
    const auto recorded = recorded_control(*room, *viewer);
    AdmissionSteps steps;
    {
      std::scoped_lock lock(room->store_mutex, room->admission_mutex);
      steps = decide_auth_frame({room->identity, room->host_spki_b64, room->store, room->admission}, *viewer,
                                *payload, recorded, room->view_only, mono_now());
    }
    co_await carry_out(room, std::move(steps));
  } else if (type == "offer") {
    auto viewer = frame_viewer_id(frame);
    if (!viewer) {
      console.err("[host] an offer arrived without a viewer id; dropped");
      co_return false;
    }
    bool allowed;
    {
      std::lock_guard lock(room->admission_mutex);
      allowed = session_allowed(room->admission, *viewer);
    }
    if (!allowed) {
      // A browser that came with a credential gets nothing until its proof has been checked.
      console.err(fmt::format("[cred] viewer={} has not proved its browser key; its offer is not answered", *viewer));
      co_return false;
    }
    const auto* payload = frame.find("payload");
    const auto* relay = frame.find("relay");
    spawn_viewer_session(room, *viewer, payload ? *payload : mw::json::Value(nullptr),
                         relay && relay->is_bool() && relay->as_bool());
  } else if (type == "ice") {
    auto viewer = frame_viewer_id(frame);
    if (!viewer) {
      console.err("[host] an ICE candidate arrived without a viewer id; dropped");
      co_return false;
    }
    const auto* payload = frame.find("payload");
    std::shared_ptr<ViewerPeer> peer;
    {
      std::lock_guard lock(room->table_mutex);
      if (auto it = room->viewers.find(*viewer); it != room->viewers.end()) peer = it->second->peer;
    }
    if (!peer) {
      console.err(fmt::format("[host] viewer={} sent ICE before its offer; ignored", *viewer));
      co_return false;
    }
    const auto* candidate = payload ? payload->find("candidate") : nullptr;
    if (!candidate || !candidate->is_string()) {
      console.err(fmt::format("[host] viewer={} malformed ICE payload: no candidate text", *viewer));
      co_return false;
    }
    auto added = co_await peer->add_ice_candidate(*payload);
    if (!added)
      console.err(fmt::format("[host] viewer={} ICE candidate refused: {}", *viewer, escape_for_log(added.error())));
  } else if (type == "turn") {
    if (auto turn = parse_turn_server(frame)) {
      {
        std::lock_guard lock(room->relay_mutex);
        room->relay = std::move(turn);
      }
      console.out("[turn] relay credential refreshed");
    } else {
      console.err("[turn] a turn frame carried no usable server; keeping the previous key");
    }
  } else if (type == "closed") {
    console.out("[host] the signal server retired the room");
    co_return true;
  } else {
    console.err("[host] ignoring signal frame " + quote_for_log(type));
  }
  co_return false;
}

// ---- control commands --------------------------------------------------------------------

namespace {

asio::awaitable<void> request_control_decision(std::shared_ptr<RoomState> room, ViewerId viewer, bool allow) {
  bool attached;
  {
    std::lock_guard lock(room->table_mutex);
    attached = room->viewers.contains(viewer);
  }
  if (!attached) {
    room->console->out(not_attached_nothing_changed_line(viewer));
    co_return;
  }
  std::optional<std::string> credential;
  {
    std::lock_guard lock(room->admission_mutex);
    if (auto it = room->admission.viewer_credentials.find(viewer); it != room->admission.viewer_credentials.end())
      credential = it->second;
  }
  send_grant_request(*room, viewer, allow);
  room->console->out(control_requested_line(viewer, allow, credential));
}

}  // namespace

asio::awaitable<void> run_control_command(std::shared_ptr<RoomState> room, const ControlCommand& command) {
  Console& console = *room->console;
  using K = ControlCommand::Kind;
  switch (command.kind) {
    case K::List: {
      std::vector<ViewerControl> list;
      for (const auto& link : snapshot_viewers(*room)) {
        std::lock_guard lock(link->page->mutex);
        list.push_back({link->viewer, link->page->role.value_or(false)});
      }
      console.out(format_viewer_list(list));
      break;
    }
    case K::Allow:
    case K::Deny:
      co_await request_control_decision(room, command.number, command.kind == K::Allow);
      break;
    case K::Kick:
      if (!co_await release_viewer(room, command.number)) {
        console.out(not_attached_nothing_kicked_line(command.number));
      } else {
        room->outbound.send(kick_frame(command.number));
        console.out(kicked_line(command.number));
      }
      break;
    case K::Creds: {
      std::map<ViewerId, std::string> held;
      {
        std::lock_guard lock(room->admission_mutex);
        held = room->admission.viewer_credentials;
      }
      std::lock_guard lock(room->store_mutex);
      for (const auto& line : format_creds_listing(room->store, held)) console.out(line);
      break;
    }
    case K::Revoke: {
      const std::uint32_t n = revoke_number(command.number);
      std::optional<Credential> removed;
      {
        std::lock_guard lock(room->store_mutex);
        removed = revoke_credential(room->store, n);
      }
      if (!removed) {
        console.out(not_remembered_line(n));
        break;
      }
      const std::string id = credential_id(*removed);
      std::vector<ViewerId> holders;
      {
        std::lock_guard lock(room->admission_mutex);
        holders = viewers_with_credential(room->admission.viewer_credentials, id);
      }
      for (auto v : holders) co_await kick_viewer(room, v);
      console.out(format_revoke_line(n, !holders.empty()));
      console.out(forgotten_line(id, removed->label));
      break;
    }
    case K::Quality: {
      {
        std::lock_guard lock(room->adapt_mutex);
        room->adapt.manual_reset(command.tier);
      }
      co_await apply_quality_command(room, command.tier, "manual");
      break;
    }
    case K::Other:
      console.out(unknown_command_line(command.text));
      break;
  }
}

// ---- the loop ------------------------------------------------------------------------------

asio::awaitable<void> run_room_loop(std::shared_ptr<RoomState> room, std::string code, RoomInputs inputs) {
  Console& console = *room->console;
  auto inbound = mw::report_close(inputs.inbound);
  auto lines = mw::report_close(inputs.control_lines);
  auto ended = mw::report_close(inputs.app_ended);
  mw::Interval challenge_tick(co_await asio::this_coro::executor, inputs.challenge_check);
  std::string cause;
  while (cause.empty()) {
    auto event = co_await mw::select(inbound, lines, ended, inputs.interrupts, challenge_tick);
    if (!event) {  // cannot happen while the tick runs; end as if interrupted
      cause = "[host] shutting down";
      break;
    }
    switch (event->index()) {
      case 0: {
        auto& frame = std::get<0>(*event);
        if (!frame) cause = "[host] the signal server closed the room";
        else if (co_await dispatch_signal_frame(room, *frame)) cause = "-";
        break;
      }
      case 1: {
        auto& line = std::get<1>(*event);
        if (!line) console.out(stdin_closed_line());
        else co_await run_control_command(room, parse_control_command(*line));
        break;
      }
      case 2:
        cause = "[host] the app stopped sending; there is no picture to share";
        break;
      case 3:
        cause = "[host] shutting down";
        break;
      case 4:
        co_await expire_unanswered_challenges(room);
        break;
    }
  }
  if (cause != "-") console.out(cause);
  console.out(fmt::format("[host] code={} retired", escape_for_log(code)));
}

// ---- frames --------------------------------------------------------------------------------

asio::awaitable<void> write_viewer_frames(Console& console, mw::Receiver<PacketList> queue,
                                          std::shared_ptr<ViewerPeer> peer) {
  for (;;) {
    auto packets = co_await queue.recv();
    if (!packets) co_return;
    auto written = co_await peer->write_video(*packets);
    if (!written) {
      console.err("[pump] viewer write failed: " + escape_for_log(written.error()));
      co_return;
    }
  }
}

asio::awaitable<void> pump_frames(std::shared_ptr<RoomState> room, mw::Receiver<PumpFrame> frames) {
  Console& console = *room->console;
  H264Packetizer packetizer(static_cast<std::uint16_t>(random_u32()));
  VideoRtpClock rtp_clock;
  std::uint64_t received = 0;
  std::uint64_t written = 0;
  auto last_report = mw::Clock::now();
  const auto& s = room->settings;
  for (;;) {
    auto frame = co_await frames.recv();
    if (!frame) {
      console.err("[pump] the app's frame channel closed");
      co_return;
    }
    ++received;
    const std::uint32_t timestamp = rtp_clock.timestamp_for(frame->timestamp_micros);
    auto packets = packetizer.packetize(*frame->unit, timestamp);
    if (!packets) {
      console.err("[pump] packetize failed: " + packets.error());
      continue;
    }
    bool drop = false;
    if (s.drop_every != 0) {
      std::optional<Clock::time_point> first;
      {
        std::lock_guard lock(room->attach_mutex);
        first = room->first_attach;
      }
      if (first) {
        const auto t = mw::Clock::now() - *first;
        const auto after = s.drop_after ? s.drop_after->to_chrono() : std::chrono::nanoseconds(0);
        if (s.drop_after && t < after) drop = false;
        else if (s.drop_for && t >= after + s.drop_for->to_chrono()) drop = false;
        else drop = received % s.drop_every == 0;
      }
    }
    for (const auto& link : snapshot_viewers(*room)) {
      if (!link->ready) continue;
      if (link->needs_key && !frame->key) continue;
      if (drop) {
        ++link->dropped;
        link->needs_key = true;
        room->key_requests.send(Unit{});
        continue;
      }
      if (frame->key) link->needs_key.exchange(false);
      auto copy = rewrite_for_viewer(*packets, timestamp, link->video_ssrc, link->video_payload_type);
      switch (link->frames.try_send(std::move(copy))) {
        case SendStatus::Ok: ++link->sent; break;
        case SendStatus::Full:
          ++link->dropped;
          link->needs_key = true;
          room->key_requests.send(Unit{});
          console.err(fmt::format("[pump] viewer={} is behind; dropped this frame and asked for a key picture", link->viewer));
          break;
        case SendStatus::Closed: break;
      }
    }
    ++written;
    if (mw::Clock::now() - last_report >= std::chrono::seconds(5)) {
      last_report = mw::Clock::now();
      std::string list;
      std::size_t count = 0;
      for (const auto& link : snapshot_viewers(*room)) {
        if (count++) list += ", ";
        list += fmt::format("{}={}/{}", link->viewer, link->sent.load(), link->dropped.load());
      }
      console.out(fmt::format("[pump] framesWritten={} viewers={} [{}] (sent/dropped)", written, count, list));
    }
  }
}

asio::awaitable<void> run_quality_task(std::shared_ptr<RoomState> room) {
  WindowMeter meter;
  mw::Timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(room->settings.window.to_chrono());
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    FrameCounts sums;
    for (const auto& link : snapshot_viewers(*room)) {
      sums.sent += link->sent.load();
      sums.dropped += link->dropped.load();
      sums.key_requests += link->key_requests.load();
    }
    const FrameCounts window = meter.take(sums);
    QualityTier tier;
    {
      std::lock_guard lock(room->quality_mutex);
      tier = room->current_tier;
    }
    room->console->out(format_adapt_window(window.sent, window.dropped, window.key_requests, tier));
    std::optional<AdaptDecision> decision;
    {
      std::lock_guard lock(room->adapt_mutex);
      decision = room->adapt.judge(window);
    }
    if (decision) co_await apply_quality_command(room, decision->tier, decision->reason);
  }
}

}  // namespace mw::link
