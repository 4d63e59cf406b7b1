#include "mw/link/admission.hpp"

// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <fmt/format.h>

#include "room_text.hpp"

namespace mw::link {

namespace asio = boost::asio;

// ---- admission ---------------------------------------------------------------------------------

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

asio::awaitable<void> expire_unanswered_challenges(std::shared_ptr<RoomState> room) {
  AdmissionSteps steps;
  {
    std::lock_guard lock(room->admission_mutex);
    steps = expire_challenges(room->admission, mono_now());
  }
  co_await carry_out(room, std::move(steps));
}


}  // namespace mw::link
