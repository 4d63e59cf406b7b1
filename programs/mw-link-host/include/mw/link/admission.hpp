// Admission in the room: the frames that carry a browser key, the offers it lets through, and
// the challenges that expire.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "mw/link/room.hpp"

namespace mw::link {

// "credential-joined": a browser that names a remembered credential is claimed and challenged.
boost::asio::awaitable<void> admit_credential_joined(std::shared_ptr<RoomState> room, const mw::json::Value& frame);
// "auth": a proof answering the challenge, or a browser key offered for enrolment.
boost::asio::awaitable<void> check_auth_frame(std::shared_ptr<RoomState> room, const mw::json::Value& frame);
// Whether the viewer's offer may be answered; says why not when it may not.
bool offer_allowed(RoomState& room, ViewerId viewer);
// Kicks viewers whose challenge went unanswered for its whole lifetime.
boost::asio::awaitable<void> expire_unanswered_challenges(std::shared_ptr<RoomState> room);

}  // namespace mw::link
