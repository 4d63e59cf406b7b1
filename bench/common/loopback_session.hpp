// A sealed loopback session inside one process, for the scenarios that run the program's main
// loop against the phone simulator: the phone's session on a thread of its own, the PC's real
// session on a runtime of `pc_threads`, and in the supervisor's place a task that hands the
// loop's frames for the phone to the session's writer queue.
#pragma once

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "mw/net/network.hpp"
#include "mw/net/session.hpp"
#include "mw/phone_sim/phone_session.hpp"

namespace mw::bench {

class LoopbackSession {
 public:
  // Pairs `phone` with this PC, so that both sides agree to seal.
  LoopbackSession(phone_sim::SimContext& phone, int pc_threads)
      : phone_(phone), pc_threads_(pc_threads), pc_io_(pc_threads) {
    phone.pairing.phone_id = "bench-phone";
    phone.pairing.tokens["bench-pc"] = "bench-token";
    auto [commands_tx, commands_rx] = unbounded_channel<net::SupervisorCommand>();
    auto [status_tx, status_rx] = watch_channel<net::ConnectionStatus>(net::status::Looking{});
    auto [diagnostics_tx, diagnostics_rx] = watch_channel<net::ConnectionDiagnostics>({});
    commands_ = std::move(commands_rx);
    status_ = std::move(status_tx);
    diagnostics_ = std::move(diagnostics_tx);
    handle = net::NetworkHandle{std::move(commands_tx), net::new_event_sender(), std::move(status_rx),
                                std::move(diagnostics_rx), std::make_shared<net::StreamingPhoneCell>()};
  }
  ~LoopbackSession() { stop(); }
  LoopbackSession(const LoopbackSession&) = delete;
  LoopbackSession& operator=(const LoopbackSession&) = delete;

  // Where the PC's own tasks run.
  boost::asio::io_context& pc_io() { return pc_io_; }

  // Connects, starts both sessions and the threads.
  void start() {
    namespace asio = boost::asio;
    using asio::ip::tcp;
    tcp::acceptor acceptor(phone_io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    tcp::socket pc_socket(pc_io_);
    pc_socket.connect(acceptor.local_endpoint());
    const std::uint16_t port = acceptor.local_endpoint().port();
    asio::co_spawn(phone_io_, phone_sim::run_phone_session(acceptor.accept(), phone_, false), asio::detached);
    auto halves = net::split_connection(std::move(pc_socket));
    if (!halves) std::abort();
    auto [frames_tx, frames_rx] = unbounded_channel<Bytes>();
    auto [reports_tx, reports_rx] = unbounded_channel<net::SessionReport>();
    reports_ = std::move(reports_rx);
    net::SessionSetup setup{.config = {},
                            .host = "127.0.0.1",
                            .port = port,
                            .display_name = "Bench iPhone",
                            .key = "Bench iPhone",
                            .pc_id = "bench-pc",
                            .pc_name = "Bench PC",
                            .token = "bench-token",
                            .reader = std::move(halves->first),
                            .writer = std::move(halves->second),
                            .outbound = std::move(frames_rx),
                            .events = handle.events,
                            .status = status_,
                            .reports = std::move(reports_tx)};
    asio::co_spawn(pc_io_, net::run_session(std::move(setup)), asio::detached);
    asio::co_spawn(pc_io_, forward_frames(std::move(commands_), std::move(frames_tx)), asio::detached);
    threads_.emplace_back([this] { phone_io_.run(); });
    for (int i = 0; i < pc_threads_; ++i) threads_.emplace_back([this] { pc_io_.run(); });
  }

  // Stops both sides where they are.
  void stop() {
    phone_io_.stop();
    pc_io_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  // What the main loop attaches to: its events come from the session through `handle.events`.
  net::NetworkHandle handle;

 private:
  static boost::asio::awaitable<void> forward_frames(net::CommandReceiver commands, Sender<Bytes> frames) {
    while (auto command = co_await commands.recv())
      if (auto* send = std::get_if<net::command::SendFrame>(&*command)) frames.send(std::move(send->frame));
  }

  phone_sim::SimContext& phone_;
  int pc_threads_;
  boost::asio::io_context phone_io_{1};
  boost::asio::io_context pc_io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> phone_work_{phone_io_.get_executor()};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> pc_work_{pc_io_.get_executor()};
  net::CommandReceiver commands_;
  net::StatusSender status_;
  net::DiagnosticsSender diagnostics_;
  Receiver<net::SessionReport> reports_;
  std::vector<std::thread> threads_;
};

}  // namespace mw::bench
