// One viewer's session: the answer to its offer, its connection's events and its pages.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "mw/link/room.hpp"

namespace mw::link {

// Starts the detached session for one "offer".
void spawn_viewer_session(std::shared_ptr<RoomState> room, ViewerId viewer, mw::json::Value payload,
                          bool relay);

// Page messages on one data channel (requests, input) and the open snapshot.
boost::asio::awaitable<void> on_data_channel(Console& console, std::shared_ptr<PageState> page,
                                             std::shared_ptr<DataChannel> channel);
boost::asio::awaitable<void> handle_page_message(Console& console, std::shared_ptr<PageState> page,
                                                 std::shared_ptr<DataChannel> channel, std::string bytes);

}  // namespace mw::link
