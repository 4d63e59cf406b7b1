// The operator's commands. No task of its own: the host's standard-input thread queues the
// lines, and the room loop runs each command to its end before it takes the next.
#include "mw/link/control_plane.hpp"

// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <fmt/format.h>

#include "mw/link/admission.hpp"
#include "mw/link/status_lines.hpp"

namespace mw::link {

namespace asio = boost::asio;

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


}  // namespace mw::link
