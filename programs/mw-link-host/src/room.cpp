// The room: its viewer table and the operations on one viewer, the dispatch of the signalling
// service's frames, and the room loop.
//
// Tasks: `run_room_loop`, one per run, started and awaited by the host's start-up; it decides
// the room's end. Frames and commands are handled inside it, one at a time. The operations on
// one viewer are called from every task of the room.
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

#include "mw/base/interval.hpp"
#include "mw/base/log_text.hpp"
#include "mw/base/select.hpp"
#include "mw/base/text.hpp"
#include "mw/link/admission.hpp"
#include "mw/link/control_plane.hpp"
#include "mw/link/datachannel_messages.hpp"
#include "mw/link/status_lines.hpp"
#include "mw/link/value_readers.hpp"
#include "mw/link/viewer_session.hpp"
#include "room_text.hpp"

namespace mw::link {

namespace asio = boost::asio;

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

void ask_for_key_picture(RoomState& room, ViewerLink& link) {
  link.needs_key = true;
  link.key_asked_at = mw::Clock::now().time_since_epoch().count();
  room.key_requests.send(Unit{});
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
    co_await admit_credential_joined(room, frame);
  } else if (type == "auth") {
    co_await check_auth_frame(room, frame);
  } else if (type == "offer") {
    auto viewer = frame_viewer_id(frame);
    if (!viewer) {
      console.err("[host] an offer arrived without a viewer id; dropped");
      co_return false;
    }
    if (!offer_allowed(*room, *viewer)) co_return false;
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
    console.out(std::string(link_lines::kSignalRetiredLine));
    co_return true;
  } else {
    console.err("[host] ignoring signal frame " + quote_for_log(type));
  }
  co_return false;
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
  console.out(link_lines::retired_line(code));
}


}  // namespace mw::link
