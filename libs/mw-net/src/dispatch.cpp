#include "mw/net/dispatch.hpp"

// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/buffer.hpp>
#include <boost/asio/this_coro.hpp>

namespace mw::net {

namespace asio = boost::asio;
using protocol::FrameKind;

namespace {

// Broadcasts Event{record} when the body decodes; an undecodable body is dropped silently.
template <typename Event, typename Decode>
void decoded(const protocol::Frame& frame, const EventSender& events, Decode decode) {
  auto record = decode(frame.payload);
  if (!record) return;
  broadcast_event(events, Event{std::move(*record)});
}

}  // namespace

void route_frame(const protocol::Frame& frame, const EventSender& events) {
  using namespace protocol;
  switch (frame.kind) {
    case FrameKind::Metadata:
      return decoded<event::Metadata>(frame, events, decode_stream_metadata);
    case FrameKind::Video:
    case FrameKind::Sps:
    case FrameKind::Pps:
      return broadcast_event(events, event::Media{frame.kind, frame.payload});
    case FrameKind::Touch: return decoded<event::Touch>(frame, events, decode_touch_event);
    case FrameKind::Key: return decoded<event::Key>(frame, events, decode_key_event);
    case FrameKind::Audio: return decoded<event::Audio>(frame, events, decode_audio_packet);
    case FrameKind::FeatureState:
      return decoded<event::FeatureState>(frame, events, decode_feature_state);
    case FrameKind::AppList: return decoded<event::AppList>(frame, events, decode_app_list);
    case FrameKind::AppListRequest: return broadcast_event(events, event::AppListRequested{});
    case FrameKind::ActivateApp:
      return decoded<event::ActivateApp>(frame, events, decode_activate_app);
    case FrameKind::FileOffer:
      return decoded<event::FileOffer>(frame, events, decode_file_offer);
    case FrameKind::FileChunk: return broadcast_event(events, event::FileChunk{frame.payload});
    case FrameKind::FileComplete:
      return decoded<event::FileComplete>(frame, events, decode_file_complete);
    case FrameKind::ClipboardSet:
      return decoded<event::Clipboard>(frame, events, decode_clipboard);
    case FrameKind::TextCommand: {
      auto record = decode_text_command(frame.payload);
      if (record) broadcast_event(events, event::TextCommand{record->command});
      return;
    }
    case FrameKind::QuitApp: return decoded<event::QuitApp>(frame, events, decode_quit_app);
    case FrameKind::WindowListRequest:
      return broadcast_event(events, event::WindowListRequested{});
    case FrameKind::WindowList:
      return decoded<event::WindowList>(frame, events, decode_window_list);
    case FrameKind::SystemCommand:
      return decoded<event::SystemCommand>(frame, events, decode_system_command);
    case FrameKind::ScreenControl:
      return decoded<event::ScreenControl>(frame, events, decode_screen_control);
    case FrameKind::ScreenInput:
      return decoded<event::ScreenInput>(frame, events, decode_screen_input);
    case FrameKind::InstalledAppsRequest:
      return broadcast_event(events, event::InstalledAppsRequested{});
    case FrameKind::Notification:
      return decoded<event::Notification>(frame, events, decode_notification);
    case FrameKind::CommandResult:
      return decoded<event::CommandResult>(frame, events, decode_command_result);
    case FrameKind::Conversation:
      return decoded<event::Conversation>(frame, events, decode_conversation);
    case FrameKind::ClipboardRequest:
      return broadcast_event(events, event::ClipboardRequested{});
    case FrameKind::AgentTask: return decoded<event::AgentTask>(frame, events, decode_agent_task);
    case FrameKind::AgentToolInvoke:
      return decoded<event::AgentToolInvoke>(frame, events, decode_agent_tool_invoke);
    case FrameKind::WorkspaceRequest:
      return decoded<event::WorkspaceRequest>(frame, events, decode_workspace_request);
    default:
      // Pings and the handshake are the session's; the rest travels only towards the phone.
      return;
  }
}

// ---- reading ---------------------------------------------------------------------------------

ConnectionReader::ConnectionReader(asio::ip::tcp::socket socket)
    : socket_(std::make_shared<asio::ip::tcp::socket>(std::move(socket))),
      buffer_(std::make_shared<std::vector<std::uint8_t>>(kReadBufferSize)),
      op_([socket = socket_, buffer = buffer_](OpSource<std::size_t>::Done done) {
        // The handler keeps the socket and buffer alive while the read is in flight, also
        // when the session has already let go of the reader.
        socket->async_read_some(
            asio::buffer(*buffer),
            [done, socket, buffer](boost::system::error_code ec, std::size_t n) {
              done(ec ? 0 : n);
            });
      }) {}

ConnectionReader::~ConnectionReader() { close(); }

void ConnectionReader::close() {
  boost::system::error_code ignored;
  socket_->close(ignored);
  op_.close();
}

asio::awaitable<std::optional<protocol::Frame>> read_frames(FrameReading& reading) {
  for (;;) {
    if (!reading.queue.empty()) {
      protocol::Frame frame = std::move(reading.queue.front());
      reading.queue.pop_front();
      co_return frame;
    }
    auto r = co_await select(reading.reader);
    if (!r) co_return std::nullopt;
    const std::size_t n = std::get<0>(*r);
    if (n == 0) co_return std::nullopt;
    for (auto& f : protocol::decode_frames(reading.decoder, reading.reader.data(n)))
      reading.queue.push_back(std::move(f));
  }
}

asio::awaitable<TimedRead> read_frame_before(FrameReading& reading, Clock::time_point deadline) {
  DeadlineSource timeout(co_await asio::this_coro::executor, deadline);
  for (;;) {
    if (!reading.queue.empty()) {
      protocol::Frame frame = std::move(reading.queue.front());
      reading.queue.pop_front();
      co_return TimedRead(std::move(frame));
    }
    auto r = co_await select(reading.reader, timeout);
    if (!r) co_return ReadEnded{};
    if (r->index() == 1) co_return ReadTimedOut{};
    const std::size_t n = std::get<0>(*r);
    if (n == 0) co_return ReadEnded{};
    for (auto& f : protocol::decode_frames(reading.decoder, reading.reader.data(n)))
      reading.queue.push_back(std::move(f));
  }
}

DeadlineSource::DeadlineSource(const asio::any_io_executor& ex, Clock::time_point at)
    : timer_(std::make_shared<Timer>(ex)),
      op_([timer = timer_](OpSource<std::monostate>::Done done) {
        timer->async_wait([done, timer](boost::system::error_code ec) {
          if (!ec) done(std::monostate{});
        });
      }) {
  timer_->expires_at(at);
}

DeadlineSource::~DeadlineSource() { timer_->cancel(); }

}  // namespace mw::net
