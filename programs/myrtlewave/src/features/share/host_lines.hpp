// The link host's lines on the share bridge as the main program reads them (the lines
// themselves: host_line_parse.hpp). The reader thread sends key-frame and quality requests to
// the capture thread and everything else to the viewer input thread.
#pragma once

#include <atomic>
#include <memory>
#include <variant>

#include "host_line_parse.hpp"
#include "link_bridge.hpp"
#include "mw/base/channel.hpp"

namespace mw::app {

// Put on the host-line queue by the share when it stops.
struct HostLineStop {
  bool operator==(const HostLineStop&) const = default;
};

using HostLineMessage = std::variant<HostLine, HostLineError, HostLineStop>;

// The reader thread's body: reads `fd` (its own handle of the bridge socket, closed when it
// returns) until the end of the stream, a read error, or the first line handled after the
// bridge was closed. At its end it marks the bridge closed and, unless the share is stopping,
// gives the end notice.
void run_host_line_reader(Sender<CaptureCommand> capture, Sender<HostLineMessage> host_lines, win::NativeSocket fd,
                          std::shared_ptr<std::atomic<bool>> closed, std::shared_ptr<std::atomic<bool>> stopping,
                          std::shared_ptr<EndNotice> ended);

}  // namespace mw::app
