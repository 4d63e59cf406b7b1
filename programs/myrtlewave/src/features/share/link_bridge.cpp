#include "link_bridge.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "mw/link_lines/app_lines.hpp"

namespace mw::app {
namespace {

bool write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void send_link_line(const LinkBridge& bridge, std::string line) {
  if (bridge.closed->load()) return;
  line.push_back('\n');
  (void)bridge.writer.send(WriterMessage{WriterMessage::Kind::Other, std::move(line)});
}

void run_bridge_writer(Receiver<WriterMessage> queue, int fd, LinkBridge bridge, std::shared_ptr<EndNotice> ended) {
  bridge.writer.close();  // its own sender would keep the queue open forever
  for (;;) {
    auto m = queue.recv_blocking();
    if (!m || m->kind == WriterMessage::Kind::Close) break;
    const bool ok = write_whole(fd, m->line);
    if (m->kind == WriterMessage::Kind::Frame) bridge.frames->give_back();
    if (m->kind == WriterMessage::Kind::Audio) bridge.audio->give_back();
    if (!ok) break;
  }
  bridge.closed->store(true);
  if (!bridge.stop->load() && ended) (*ended)();
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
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
