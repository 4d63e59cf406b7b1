// A NetworkHandle whose other ends the test holds: the commands the code sends and the status
// it reads.
#pragma once

#include <memory>

#include "mw/net/network.hpp"

namespace mw::app::testing {

struct FakeNetwork {
  net::CommandReceiver commands;
  net::StatusSender status;
  net::DiagnosticsSender diagnostics;
  net::NetworkHandle handle;

  FakeNetwork() {
    auto [cmd_tx, cmd_rx] = unbounded_channel<net::SupervisorCommand>();
    auto [st_tx, st_rx] = watch_channel<net::ConnectionStatus>(net::status::Looking{});
    auto [dg_tx, dg_rx] = watch_channel<net::ConnectionDiagnostics>({});
    commands = std::move(cmd_rx);
    status = std::move(st_tx);
    diagnostics = std::move(dg_tx);
    handle = net::NetworkHandle{std::move(cmd_tx), broadcast_channel<net::NetworkEvent>(16),
                                std::move(st_rx), std::move(dg_rx),
                                std::make_shared<net::StreamingPhoneCell>()};
  }

  std::vector<net::SupervisorCommand> drain() {
    std::vector<net::SupervisorCommand> out;
    while (auto c = commands.try_recv()) out.push_back(std::move(*c));
    return out;
  }
};

}  // namespace mw::app::testing
