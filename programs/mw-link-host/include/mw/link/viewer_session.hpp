// One viewer's session: the answer to its offer, its connection's events and its pages.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "mw/link/room.hpp"

namespace mw::link {

// One event of a viewer's data channel, in the order the stack reported it.
struct ChannelEvent {
  enum class Kind { Open, Message, Error, Close } kind = Kind::Message;
  std::string bytes;
  std::shared_ptr<DataChannel> channel;
};

class ChannelRelays;

// What the host does with the events of one viewer's connection. The WebRTC stack reports
// them from its own threads from the moment the connection exists; the table entry they act on
// exists only once the offer is answered (`bind`), so state changes before it are only logged.
// Nothing is done once the room is gone.
class PeerEvents {
 public:
  PeerEvents(std::weak_ptr<RoomState> room, std::shared_ptr<PageState> page);

  void bind(const std::shared_ptr<ViewerLink>& link);
  // Connected: the viewer is ready and waits for a key picture, which is asked for.
  // Disconnected, failed or closed: the frame pump skips it.
  void on_peer_state(PeerState state);
  // One batch of the browser's picture-loss or full-intra requests.
  void on_keyframe_feedback(std::size_t packets);
  // Each channel's events are handled one at a time, in the order they came.
  void on_channel_event(std::shared_ptr<DataChannel> channel, ChannelEvent event);

  // The callbacks a connection reports through, every one routed to `events`.
  static PeerCallbacks callbacks(const std::shared_ptr<PeerEvents>& events);

 private:
  std::shared_ptr<ViewerLink> link() const;

  std::weak_ptr<RoomState> room_;
  std::shared_ptr<PageState> page_;
  std::shared_ptr<ChannelRelays> relays_;
  mutable std::mutex link_mutex_;
  std::weak_ptr<ViewerLink> link_;
};

// Starts the detached session for one "offer".
void spawn_viewer_session(std::shared_ptr<RoomState> room, ViewerId viewer, mw::json::Value payload,
                          bool relay);

// Page messages on one data channel (requests, input) and the open snapshot.
boost::asio::awaitable<void> on_data_channel(Console& console, std::shared_ptr<PageState> page,
                                             std::shared_ptr<DataChannel> channel);
boost::asio::awaitable<void> handle_page_message(Console& console, std::shared_ptr<PageState> page,
                                                 std::shared_ptr<DataChannel> channel, std::string bytes);

}  // namespace mw::link
