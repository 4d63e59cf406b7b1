#include "link_bridge.hpp"

#include <algorithm>
#include <limits>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>

#include "mw/link_lines/app_lines.hpp"

namespace mw::app {

// Asio's blocking calls on the socket: the same code on descriptors and on Winsock handles,
// with sends that raise no SIGPIPE. The socket's own context is never run.
struct BridgeSocket::State {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket{io};
};

BridgeSocket::BridgeSocket(win::NativeSocket socket) : state_(std::make_unique<State>()) {
  boost::system::error_code ec;
  state_->socket.assign(boost::asio::ip::tcp::v4(), socket, ec);
  // Not taken: closed here, and every call then fails as on a dead connection.
  if (ec) (void)win::closesocket(socket);
}
BridgeSocket::BridgeSocket(BridgeSocket&&) noexcept = default;
BridgeSocket& BridgeSocket::operator=(BridgeSocket&&) noexcept = default;
BridgeSocket::~BridgeSocket() = default;

std::size_t BridgeSocket::read_some(char* buffer, std::size_t size) {
  if (!state_) return 0;
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = state_->socket.read_some(boost::asio::buffer(buffer, size), ec);
    if (ec == boost::asio::error::interrupted) continue;
    return ec ? 0 : n;
  }
}

bool BridgeSocket::write_whole(std::string_view bytes) {
  if (!state_) return false;
  while (!bytes.empty()) {
    boost::system::error_code ec;
    const std::size_t n = state_->socket.write_some(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec == boost::asio::error::interrupted) continue;
    if (ec || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

void BridgeSocket::shut_down() {
  if (!state_) return;
  boost::system::error_code ec;
  state_->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
}

void send_link_line(const LinkBridge& bridge, std::string line) {
  if (bridge.closed->load()) return;
  line.push_back('\n');
  (void)bridge.writer.send(WriterMessage{WriterMessage::Kind::Other, std::move(line)});
}

void run_bridge_writer(Receiver<WriterMessage> queue, win::NativeSocket fd, LinkBridge bridge,
                       std::shared_ptr<EndNotice> ended) {
  BridgeSocket socket(fd);
  bridge.writer.close();  // its own sender would keep the queue open forever
  for (;;) {
    auto m = queue.recv_blocking();
    if (!m || m->kind == WriterMessage::Kind::Close) break;
    const bool ok = socket.write_whole(m->line);
    if (m->kind == WriterMessage::Kind::Frame) bridge.frames->give_back();
    if (m->kind == WriterMessage::Kind::Audio) bridge.audio->give_back();
    if (!ok) break;
  }
  bridge.closed->store(true);
  if (!bridge.stop->load() && ended) (*ended)();
  socket.shut_down();
}

bool send_frame_line(const LinkBridge& bridge, std::string line, const std::function<void(std::string_view)>& err) {
  if (bridge.closed->load()) return false;
  InFlightCounter& frames = *bridge.frames;
  if (!frames.try_take()) {
    if (err) err(fmt::format("[link] the host has {} frame(s) waiting and is not reading; ending", frames.limit));
    bridge.closed->store(true);
    return false;
  }
  line.push_back('\n');
  if (!bridge.writer.send(WriterMessage{WriterMessage::Kind::Frame, std::move(line)})) {
    frames.give_back();
    bridge.closed->store(true);
    return false;
  }
  return true;
}

void close_bridge(const LinkBridge& bridge) {
  bridge.stop->store(true);
  bridge.closed->store(true);
  (void)bridge.writer.send(WriterMessage{WriterMessage::Kind::Close, {}});
}

std::string encode_role_answer(std::optional<std::uint64_t> viewer, bool can_control) {
  return link_lines::write_app_line(link_lines::RoleLine{viewer, can_control});
}

std::vector<std::string> encode_input_ack(std::optional<std::uint64_t> viewer, const protocol::ScreenInput& input,
                                          AckOutcome outcome, std::uint64_t injected_micros,
                                          std::uint64_t received_micros,
                                          const std::function<std::optional<std::pair<double, double>>()>& cursor) {
  using protocol::ScreenInputAction;
  const bool acknowledged = input.action == ScreenInputAction::Click || input.action == ScreenInputAction::RightClick;
  if (!acknowledged && outcome != AckOutcome::Unmappable) return {};
  static constexpr std::string_view kWords[] = {"pressed", "refused", "unmappable", "stale"};
  link_lines::AckLine ack;
  ack.viewer = viewer;
  ack.request_id = input.request_id;
  ack.outcome = kWords[static_cast<int>(outcome)];
  if (outcome == AckOutcome::Pressed && cursor) {
    if (const auto at = cursor()) ack.cursor = link_lines::Cursor{at->first, at->second};
  }
  ack.injected_micros = static_cast<std::int64_t>(
      std::min<std::uint64_t>(injected_micros, std::numeric_limits<std::int64_t>::max()));
  if (input.timestamp_micros != 0) {
    // Both are microseconds since 1970 and fit in 64 bits unsigned; the difference is kept
    // inside the signed range instead of wrapping.
    const auto r = static_cast<long double>(received_micros) - static_cast<long double>(input.timestamp_micros);
    constexpr auto lo = static_cast<long double>(std::numeric_limits<std::int64_t>::min());
    constexpr auto hi = static_cast<long double>(std::numeric_limits<std::int64_t>::max());
    ack.delivered_micros = r <= lo   ? std::numeric_limits<std::int64_t>::min()
                           : r >= hi ? std::numeric_limits<std::int64_t>::max()
                                     : static_cast<std::int64_t>(r);
  }
  return {link_lines::write_app_line(ack)};
}

}  // namespace mw::app
