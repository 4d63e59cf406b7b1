// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "mw/base/select.hpp"
#include "mw/link/args.hpp"
#include "mw/link/console.hpp"
#include "mw/link/host.hpp"
#include "mw/link/host_error.hpp"
#include "mw/link/webrtc_session.hpp"

namespace asio = boost::asio;

namespace {

// Ends the process at once: detached tasks and the standard-input thread end with it.
[[noreturn]] void exit_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

asio::awaitable<void> watch_ctrl_c(mw::Sender<mw::link::Unit> tx) {
  const auto executor = co_await asio::this_coro::executor;
  mw::SignalSource ctrl_c(executor, {SIGINT});
  while (co_await mw::select(ctrl_c)) tx.send(mw::link::Unit{});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("mw-link-host %s\n", MW_VERSION);
    return 0;
  }
  auto& console = mw::link::process_console();
  auto args = mw::link::parse_process_args(argc, argv);  // exits with status 2 after the usage
  if (!args) {
    console.err(mw::link::fatal_line(args.error()));
    exit_now(1);
  }
  asio::io_context io;
  auto [interrupts_tx, interrupts_rx] = mw::unbounded_channel<mw::link::Unit>();
  asio::co_spawn(io, watch_ctrl_c(std::move(interrupts_tx)), asio::detached);

  mw::link::HostOptions options;
  options.args = std::move(*args);
  options.interrupts = std::move(interrupts_rx);
  options.peers = std::make_shared<mw::link::WebRtcPeerFactory>(console);
  asio::co_spawn(io, mw::link::host_room_loop(std::move(options)),
                 [&console](std::exception_ptr e, std::expected<void, mw::link::HostError> result) {
                   if (e) {
                     std::string what = "the room failed";
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& ex) {
                       what = ex.what();
                     } catch (...) {
                     }
                     console.err(mw::link::fatal_line(mw::link::HostError(what)));
                     exit_now(1);
                   }
                   if (!result) {
                     console.err(mw::link::fatal_line(result.error()));
                     exit_now(1);
                   }
                   exit_now(0);
                 });
  std::thread helper([&io] { io.run(); });
  io.run();
  helper.join();
  return 0;
}
