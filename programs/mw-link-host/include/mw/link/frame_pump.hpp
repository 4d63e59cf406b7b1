// The frame pump and the quality task.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "mw/link/room.hpp"

namespace mw::link {

// The frame pump and the quality task.
boost::asio::awaitable<void> pump_frames(std::shared_ptr<RoomState> room, mw::Receiver<PumpFrame> frames);
boost::asio::awaitable<void> write_viewer_frames(Console& console, mw::Receiver<PacketList> queue,
                                                 std::shared_ptr<ViewerPeer> peer);
boost::asio::awaitable<void> run_quality_task(std::shared_ptr<RoomState> room);

}  // namespace mw::link
