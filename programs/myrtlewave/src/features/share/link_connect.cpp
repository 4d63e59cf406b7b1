// The main program's end of the host's app port: the connection, the secret as its first
// line, the writer and reader threads and the share's threads on it; the probe's variant with
// a reader that only collects lines; and the thread that tells the host whether the focused
// element takes text.
#include <stop_token>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>

#include "link_share.hpp"
#include "mw/base/json.hpp"
#include "mw/link_lines/app_lines.hpp"
#include "mw/win/clock.hpp"

namespace mw::app {
namespace {

// The writer's and the reader's copies of the connection; each thread closes its own.
struct Connected {
  win::NativeSocket fd{};
  win::NativeSocket reader_fd{};
};

// One attempt at 127.0.0.1:port, TCP_NODELAY, and a copy of the socket for each thread (Asio's
// own closes when it goes; the connection lives on in the copies, which no child inherits).
std::expected<Connected, std::string> connect_app_port(std::uint16_t port) {
  namespace ip = boost::asio::ip;
  boost::asio::io_context io;
  ip::tcp::socket socket(io);
  boost::system::error_code ec;
  do {
    socket.close(ec);
    (void)socket.connect(ip::tcp::endpoint(ip::address_v4::loopback(), port), ec);
  } while (ec == boost::asio::error::interrupted);
  if (ec) return std::unexpected(ec.message());
  (void)socket.set_option(ip::tcp::no_delay(true), ec);
  const auto writer = win::duplicate_socket(socket.native_handle());
  if (!writer) return std::unexpected(fmt::format("could not copy the socket (error {})", writer.error()));
  const auto reader = win::duplicate_socket(socket.native_handle());
  if (!reader) {
    (void)win::closesocket(*writer);
    return std::unexpected(fmt::format("could not copy the socket (error {})", reader.error()));
  }
  return Connected{*writer, *reader};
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

void LinkShare::open_link_bridge() {
  std::uint64_t run = 0;
  std::uint16_t port = 0;
  std::string secret;
  {
    std::lock_guard lock(mutex_);
    if (bridge_ || run_ == 0) return;
    run = run_;
    port = config_.app_port;
    secret = secret_;
  }
  auto connected = connect_app_port(port);
  if (!connected) {
    {
      std::lock_guard lock(mutex_);
      if (run_ != run) return;  // the run ended meanwhile: its stop has the last word
    }
    services_.output.err(fmt::format("[link] could not connect the bridge: {}", connected.error()));
    record_share_failure(ShareFailure::Connection);
    return;
  }
  auto [capture_sender, capture_receiver] = unbounded_channel<CaptureCommand>();
  auto [input_sender, input_receiver] = unbounded_channel<HostLineMessage>();
  auto [bridge, writer_queue] = new_bridge(secret);
  std::optional<Receiver<LinkAudioCommand>> audio_receiver;
  bool stale = false;
  {
    std::lock_guard lock(mutex_);
    // Stored only for the run it was opened for: a bridge of a run that a stop ended (or that
    // died and stopped it while this one connected) would make the next run's open return early.
    stale = run_ != run || bridge_.has_value();
    if (!stale) {
      bridge_ = bridge;
      capture_queue_ = capture_sender;
      input_queue_ = input_sender;
      if (std::holds_alternative<share_state::Preparing>(state_)) state_ = share_state::WaitingForPicture{};
      state_since_ms_ = static_cast<std::int64_t>(win::get_tick_count64());
      if (!audio_queue_ && services_.audio) {
        auto [audio_sender, receiver] = unbounded_channel<LinkAudioCommand>();
        audio_queue_ = std::move(audio_sender);
        audio_receiver = std::move(receiver);
      }
    }
  }
  if (stale) {
    (void)win::closesocket(connected->fd);
    (void)win::closesocket(connected->reader_fd);
    return;
  }
  // The threads start once everything is stored, so that a stop coming now finds their queues
  // and their stop messages are waiting for them when they begin.
  auto ended = std::make_shared<EndNotice>([this] { on_bridge_closed(*this); });
  const bool writing = threads_.start("link-bridge-writer", [q = std::move(writer_queue), fd = connected->fd, bridge,
                                                             ended](std::stop_token) mutable {
    run_bridge_writer(std::move(q), fd, std::move(bridge), std::move(ended));
  });
  const bool reading =
      writing && threads_.start("link-bridge-reader", [c = capture_sender, i = input_sender, fd = connected->reader_fd,
                                                       closed = bridge.closed, stop = bridge.stop,
                                                       ended](std::stop_token) mutable {
        run_host_line_reader(std::move(c), std::move(i), fd, std::move(closed), std::move(stop), std::move(ended));
      });
  if (!writing) (void)win::closesocket(connected->fd);
  if (!reading) {
    // Without both threads there is no connection: the share ends as if it had dropped.
    (void)win::closesocket(connected->reader_fd);
    bridge.closed->store(true);
    (*ended)();
  }
  const auto& s = services_;
  if (s.capture)
    (void)threads_.start("link-capture", [body = s.capture, r = std::move(capture_receiver), area = capture_area_,
                                          bridge](std::stop_token) mutable { body(std::move(r), std::move(area), std::move(bridge)); });
  if (s.input)
    (void)threads_.start("link-input", [body = s.input, r = std::move(input_receiver), c = capture_sender, bridge,
                                        area = capture_area_](std::stop_token) mutable {
      body(std::move(r), std::move(c), std::move(bridge), std::move(area));
    });
  if (audio_receiver)
    (void)threads_.start("link-audio", [body = s.audio, r = std::move(*audio_receiver), bridge](std::stop_token) mutable {
      body(std::move(r), std::move(bridge));
    });
}

std::expected<LinkBridge, std::string> open_probe_bridge(
    std::uint16_t port, std::string_view secret, std::shared_ptr<std::pair<std::mutex, std::vector<std::string>>> lines,
    ShareThreads& threads) {
  auto connected = connect_app_port(port);
  if (!connected) return std::unexpected(connected.error());
  auto [bridge, writer_queue] = new_bridge(secret);
  auto ended = std::make_shared<EndNotice>([] {});
  const bool writing = threads.start("link-bridge-writer", [q = std::move(writer_queue), fd = connected->fd, bridge,
                                                            ended](std::stop_token) mutable {
    run_bridge_writer(std::move(q), fd, std::move(bridge), std::move(ended));
  });
  const bool reading =
      writing && threads.start("link-bridge-reader", [fd = connected->reader_fd, closed = bridge.closed,
                                                      stop = bridge.stop, ended, lines = std::move(lines)](std::stop_token) mutable {
        bridge_reader_thread(fd, std::move(closed), std::move(stop), std::move(ended), std::move(lines));
      });
  if (!writing) (void)win::closesocket(connected->fd);
  if (!reading) {
    (void)win::closesocket(connected->reader_fd);
    close_bridge(bridge);
    return std::unexpected(std::string("no thread for the bridge"));
  }
  return bridge;
}

void bridge_reader_thread(win::NativeSocket fd, std::shared_ptr<std::atomic<bool>> closed,
                          std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<EndNotice> ended,
                          std::shared_ptr<std::pair<std::mutex, std::vector<std::string>>> lines) {
  BridgeSocket socket(fd);
  std::string carry;
  char buffer[8192];
  bool done = false;
  while (!done) {
    const std::size_t n = socket.read_some(buffer, sizeof buffer);
    if (n == 0) break;  // the end of the stream, a shut-down socket or a failed read
    for (auto& line : split_lines(carry, std::string_view(buffer, n))) {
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
}

void link_focus_thread(Receiver<bool> queue, LinkBridge bridge, std::function<os::TriState()> focused,
                       LoopOutput output) {
  std::string_view last;
  for (;;) {
    const os::TriState state = focused ? focused() : os::TriState::Undecided;
    const link_lines::FocusLine focus{state == os::TriState::Yes, state != os::TriState::Undecided};
    const std::string_view word = link_lines::focus_word(focus);
    if (word != last) {
      output.err(fmt::format("[link] focus → {}", word));
      send_link_line(bridge, link_lines::write_app_line(focus));
      last = word;
    }
    auto message = queue.recv_blocking(std::chrono::milliseconds(800));
    if (message || message.error() != RecvStatus::Timeout) return;
  }
}

}  // namespace mw::app
