// The link host's whole run: start-up in its fixed order, then the room loop.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>

#include "mw/link/args.hpp"
#include "mw/link/console.hpp"
#include "mw/link/host_error.hpp"
#include "mw/link/page_server.hpp"
#include "mw/link/room.hpp"
#include "mw/link/value_readers.hpp"

namespace mw::link {

struct HostOptions {
  LinkHostArgs args;
  EnvLookup env = process_env();
  Console* console = &process_console();
  std::shared_ptr<ViewerPeerFactory> peers = std::make_shared<NoWebRtcFactory>();
  // Standard input's lines; the host reads them once its control plane starts.
  int control_fd = 0;
  bool read_stdin = true;
  // Ctrl+C (or a test's stop).
  mw::Receiver<Unit> interrupts;
};

// Success when the room ended in order; an error only during start-up.
boost::asio::awaitable<std::expected<void, HostError>> host_room_loop(HostOptions options);

}  // namespace mw::link
