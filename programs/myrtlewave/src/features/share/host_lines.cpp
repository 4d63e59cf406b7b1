#include "host_lines.hpp"

namespace mw::app {

void run_host_line_reader(Sender<CaptureCommand> capture, Sender<HostLineMessage> host_lines, win::NativeSocket fd,
                          std::shared_ptr<std::atomic<bool>> closed, std::shared_ptr<std::atomic<bool>> stopping,
                          std::shared_ptr<EndNotice> ended) {
  BridgeSocket socket(fd);
  HostLineSplitter splitter;
  bool done = false;
  const auto handle = [&](std::variant<std::string, HostLineError> item) {
    if (done) return;  // the rest of a chunk read after the bridge closed
    if (auto* error = std::get_if<HostLineError>(&item)) {
      (void)host_lines.send(HostLineMessage{std::move(*error)});
    } else {
      auto parsed = parse_host_line(std::get<std::string>(item));
      if (auto* error = std::get_if<HostLineError>(&parsed)) {
        (void)host_lines.send(HostLineMessage{std::move(*error)});
      } else {
        auto& line = std::get<HostLine>(parsed);
        if (std::holds_alternative<host_line::KeyFrameRequest>(line)) {
          (void)capture.send(CaptureCommand{capture_command::Idr{}});
        } else if (const auto* q = std::get_if<host_line::QualityChange>(&line)) {
          (void)capture.send(CaptureCommand{capture_command::Quality{q->tier}});
        } else {
          (void)host_lines.send(HostLineMessage{std::move(line)});
        }
      }
    }
    // Looked at only once a line has been handled: a reader waiting in a read learns of the
    // end when the writer shuts the socket down.
    if (closed->load()) done = true;
  };
  char buffer[8192];
  while (!done) {
    const std::size_t n = socket.read_some(buffer, sizeof buffer);
    if (n == 0) break;
    splitter.feed(std::string_view(buffer, n), handle);
  }
  if (!done) splitter.finish(handle);
  closed->store(true);
  if (!stopping->load() && ended) (*ended)();
}

}  // namespace mw::app
