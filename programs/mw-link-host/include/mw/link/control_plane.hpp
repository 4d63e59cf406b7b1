// The operator's commands on standard input.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "mw/link/room.hpp"

namespace mw::link {

boost::asio::awaitable<void> run_control_command(std::shared_ptr<RoomState> room, const ControlCommand& command);

}  // namespace mw::link
