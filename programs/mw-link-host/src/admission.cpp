// Admission: carrying out what the decisions of enrol.cpp call for, and the challenges that
// expire. No task of its own: the room loop calls it for frames and on its challenge tick.
#include "mw/link/admission.hpp"

// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <fmt/format.h>

#include "mw/link/signalling.hpp"
#include "mw/link/value_readers.hpp"
#include "room_text.hpp"

namespace mw::link {

namespace asio = boost::asio;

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

asio::awaitable<void> admit_credential_joined(std::shared_ptr<RoomState> room, const mw::json::Value& frame) {
  Console& console = *room->console;
  auto id = frame_id_member(frame);
  if (!id) {
    console.err("[cred] credential-joined without an id; dropped");
    co_return;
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
}

asio::awaitable<void> check_auth_frame(std::shared_ptr<RoomState> room, const mw::json::Value& frame) {
  Console& console = *room->console;
  auto viewer = frame_viewer_id(frame);
  const auto* payload = frame.find("payload");
  if (!viewer || !payload) {
    console.err("[cred] an auth frame arrived without a viewer or a payload");
    co_return;
  }
  const auto recorded = recorded_control(*room, *viewer);
  AdmissionSteps steps;
  {
    std::scoped_lock lock(room->store_mutex, room->admission_mutex);
    steps = decide_auth_frame({room->identity, room->host_spki_b64, room->store, room->admission}, *viewer,
                              *payload, recorded, room->view_only, mono_now());
  }
  co_await carry_out(room, std::move(steps));
}

bool offer_allowed(RoomState& room, ViewerId viewer) {
  bool allowed;
  {
    std::lock_guard lock(room.admission_mutex);
    allowed = session_allowed(room.admission, viewer);
  }
  // A browser that came with a credential gets nothing until its proof has been checked.
  if (!allowed)
    room.console->err(fmt::format("[cred] viewer={} has not proved its browser key; its offer is not answered", viewer));
  return allowed;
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
