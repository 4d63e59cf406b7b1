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

// Event{record} when the body decodes; nothing for an undecodable body.
template <typename Event, typename Decode>
std::optional<NetworkEvent> decoded(const protocol::Frame& frame, Decode decode) {
  auto record = decode(frame.payload);
  if (!record) return std::nullopt;
  return Event{std::move(*record)};
}

}  // namespace

std::optional<NetworkEvent> frame_event(protocol::Frame frame) {
  using namespace protocol;
  switch (frame.kind) {
    case FrameKind::Metadata: return decoded<event::Metadata>(frame, decode_stream_metadata);
    case FrameKind::Video:
    case FrameKind::Sps:
    case FrameKind::Pps: return event::Media{frame.kind, std::move(frame.payload)};
    case FrameKind::Touch: return decoded<event::Touch>(frame, decode_touch_event);
    case FrameKind::Key: return decoded<event::Key>(frame, decode_key_event);
    case FrameKind::Audio: return decoded<event::Audio>(frame, decode_audio_packet);
    case FrameKind::FeatureState: return decoded<event::FeatureState>(frame, decode_feature_state);
    case FrameKind::AppList: return decoded<event::AppList>(frame, decode_app_list);
    case FrameKind::AppListRequest: return event::AppListRequested{};
    case FrameKind::ActivateApp: return decoded<event::ActivateApp>(frame, decode_activate_app);
    case FrameKind::FileOffer: return decoded<event::FileOffer>(frame, decode_file_offer);
    case FrameKind::FileChunk: return event::FileChunk{std::move(frame.payload)};
    case FrameKind::FileComplete: return decoded<event::FileComplete>(frame, decode_file_complete);
    case FrameKind::ClipboardSet: return decoded<event::Clipboard>(frame, decode_clipboard);
    case FrameKind::TextCommand: {
      auto record = decode_text_command(frame.payload);
      if (!record) return std::nullopt;
      return event::TextCommand{record->command};
    }
    case FrameKind::QuitApp: return decoded<event::QuitApp>(frame, decode_quit_app);
    case FrameKind::WindowListRequest: return event::WindowListRequested{};
    case FrameKind::WindowList: return decoded<event::WindowList>(frame, decode_window_list);
    case FrameKind::SystemCommand:
      return decoded<event::SystemCommand>(frame, decode_system_command);
    case FrameKind::ScreenControl:
      return decoded<event::ScreenControl>(frame, decode_screen_control);
    case FrameKind::ScreenInput: return decoded<event::ScreenInput>(frame, decode_screen_input);
    case FrameKind::InstalledAppsRequest: return event::InstalledAppsRequested{};
    case FrameKind::Notification: return decoded<event::Notification>(frame, decode_notification);
    case FrameKind::CommandResult:
      return decoded<event::CommandResult>(frame, decode_command_result);
    case FrameKind::Conversation: return decoded<event::Conversation>(frame, decode_conversation);
    case FrameKind::ClipboardRequest: return event::ClipboardRequested{};
    case FrameKind::AgentTask: return decoded<event::AgentTask>(frame, decode_agent_task);
    case FrameKind::AgentToolInvoke:
      return decoded<event::AgentToolInvoke>(frame, decode_agent_tool_invoke);
    case FrameKind::WorkspaceRequest:
      return decoded<event::WorkspaceRequest>(frame, decode_workspace_request);
    default:
      // Pings and the handshake are the session's; the rest travels only towards the phone.
      return std::nullopt;
  }
}

void route_frame(const protocol::Frame& frame, const EventSender& events) {
  if (auto e = frame_event(frame)) events.send(std::move(*e));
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
