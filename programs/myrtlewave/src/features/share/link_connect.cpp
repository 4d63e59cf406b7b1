// The main program's end of the host's app port: the connection, the secret as its first
// line, the writer and reader threads and the share's threads on it; the probe's variant with
// a reader that only collects lines; and the thread that tells the host whether the focused
// element takes text.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "link_share.hpp"
#include "mw/base/json.hpp"
#include "mw/win/clock.hpp"

namespace mw::app {
namespace {

struct Connected {
  int fd = -1;
  int reader_fd = -1;
};

// One attempt at 127.0.0.1:port, TCP_NODELAY, and a second descriptor for the reader.
std::expected<Connected, std::string> connect_app_port(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to); while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(std::string(std::strerror(e)));
  }
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const int second = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (second < 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(std::string(std::strerror(e)));
  }
  return Connected{fd, second};
}

// The writer queue with the secret already first in it, and the bridge around it.
std::pair<LinkBridge, Receiver<WriterMessage>> new_bridge(std::string_view secret) {
  auto [sender, receiver] = unbounded_channel<WriterMessage>();
  LinkBridge bridge;
  bridge.writer = std::move(sender);
  (void)bridge.writer.send(WriterMessage{WriterMessage::Kind::Other, std::string(secret) + "\n"});
  return {std::move(bridge), std::move(receiver)};
}

}  // namespace

void send_capture_stop(Sender<CaptureCommand>& capture) {
  (void)capture.send(capture_command::Stop{});
}

void open_link_bridge(const std::shared_ptr<LinkShare>& share) {
  {
    std::lock_guard lock(share->bridge_mutex);
    if (share->bridge) return;
  }
  std::uint16_t port = 0;
  {
    std::lock_guard lock(share->config_mutex);
    port = share->config.app_port;
  }
  std::string secret;
  {
    std::lock_guard lock(share->host_mutex);
    secret = share->secret;
  }
  auto [capture_sender, capture_receiver] = unbounded_channel<CaptureCommand>();
  auto [input_sender, input_receiver] = unbounded_channel<HostLineMessage>();
  auto connected = connect_app_port(port);
  if (!connected) {
    share->services.output.err(fmt::format("[link] could not connect the bridge: {}", connected.error()));
    record_share_failure(*share, ShareFailure::Connection);
    return;
  }
  auto [bridge, writer_queue] = new_bridge(secret);
  const std::weak_ptr<LinkShare> weak = share;
  auto ended = std::make_shared<EndNotice>([weak] {
    if (auto s = weak.lock()) on_bridge_closed(*s);
  });
  spawn_named("link-bridge-writer", [q = std::move(writer_queue), fd = connected->fd, bridge, ended]() mutable {
    run_bridge_writer(std::move(q), fd, std::move(bridge), std::move(ended));
  });
  spawn_named("link-bridge-reader", [c = capture_sender, i = input_sender, fd = connected->reader_fd,
                                     closed = bridge.closed, stop = bridge.stop, ended]() mutable {
    run_host_line_reader(std::move(c), std::move(i), fd, std::move(closed), std::move(stop), std::move(ended));
  });
  {
    std::lock_guard lock(share->bridge_mutex);
    share->bridge = bridge;
  }
  {
    std::lock_guard lock(share->capture_mutex);
    share->capture_queue = capture_sender;
  }
  {
    std::lock_guard lock(share->input_mutex);
    share->input_queue = input_sender;
  }
  {
    std::lock_guard lock(share->state_mutex);
    if (std::holds_alternative<share_state::Preparing>(share->state)) share->state = share_state::WaitingForPicture{};
    share->state_since_ms = win::stand_in_monotonic_ms();
  }
  const auto& s = share->services;
  if (s.start_capture) s.start_capture(std::move(capture_receiver), share->capture_area, bridge);
  if (s.start_input) s.start_input(std::move(input_receiver), capture_sender, bridge, share->capture_area);
  std::lock_guard lock(share->audio_mutex);
  if (share->audio || !s.start_audio) return;
  share->audio = s.start_audio(bridge);
}

std::expected<LinkBridge, std::string> open_probe_bridge(
    std::uint16_t port, std::string_view secret,
    std::shared_ptr<std::pair<std::mutex, std::vector<std::string>>> lines) {
  auto connected = connect_app_port(port);
  if (!connected) return std::unexpected(connected.error());
  auto [bridge, writer_queue] = new_bridge(secret);
  auto ended = std::make_shared<EndNotice>([] {});
  spawn_named("link-bridge-writer", [q = std::move(writer_queue), fd = connected->fd, bridge, ended]() mutable {
    run_bridge_writer(std::move(q), fd, std::move(bridge), std::move(ended));
  });
  spawn_named("link-bridge-reader", [fd = connected->reader_fd, closed = bridge.closed, stop = bridge.stop, ended,
                                     lines = std::move(lines)]() mutable {
    bridge_reader_thread(fd, std::move(closed), std::move(stop), std::move(ended), std::move(lines));
  });
  return bridge;
}

void bridge_reader_thread(int fd, std::shared_ptr<std::atomic<bool>> closed, std::shared_ptr<std::atomic<bool>> stop,
                          std::shared_ptr<EndNotice> ended,
                          std::shared_ptr<std::pair<std::mutex, std::vector<std::string>>> lines) {
  std::string carry;
  char buffer[8192];
  bool done = false;
  while (!done) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end of the stream, a shut-down socket or a failed read
    for (auto& line : split_lines(carry, std::string_view(buffer, static_cast<std::size_t>(n)))) {
      if (!line.empty()) {
        std::lock_guard lock(lines->first);
        lines->second.push_back(std::move(line));
      }
      if (closed->load()) {
        done = true;
        break;
      }
    }
  }
  closed->store(true);
  if (!stop->load() && ended) (*ended)();
  ::close(fd);
}

void link_focus_thread(Receiver<bool> queue, LinkBridge bridge, std::function<os::TriState()> focused,
                       LoopOutput output) {
  std::string_view last;
  for (;;) {
    const os::TriState state = focused ? focused() : os::TriState::Undecided;
    const std::string_view word = state == os::TriState::Yes  ? "text"
                                  : state == os::TriState::No ? "other"
                                                              : "unknown";
    if (word != last) {
      output.err(fmt::format("[link] focus → {}", word));
      json::Writer w;
      w.begin_object();
      w.key("focus");
      w.string(word);
      w.end_object();
      send_link_line(bridge, std::move(w).text());
      last = word;
    }
    auto message = queue.recv_blocking(std::chrono::milliseconds(800));
    if (message || message.error() != RecvStatus::Timeout) return;
  }
}

}  // namespace mw::app
