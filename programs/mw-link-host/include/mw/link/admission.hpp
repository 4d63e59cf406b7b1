// Admission in the room: the steps its decisions call for, and the challenges that expire.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>

#include "mw/link/room.hpp"

namespace mw::link {

// Carries out the steps of an admission decision, in order.
boost::asio::awaitable<void> carry_out(std::shared_ptr<RoomState> room, AdmissionSteps steps);
// The can-control flag recorded for an attached viewer, if any.
std::optional<bool> recorded_control(RoomState& room, ViewerId viewer);
// Kicks viewers whose challenge went unanswered for its whole lifetime.
boost::asio::awaitable<void> expire_unanswered_challenges(std::shared_ptr<RoomState> room);

}  // namespace mw::link
