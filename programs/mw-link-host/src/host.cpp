#include "mw/link/host.hpp"

// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <thread>

#include "mw/base/base64.hpp"
#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"
#include "mw/link/app_port.hpp"
#include "mw/link/frame_pump.hpp"
#include "mw/link/line_reader.hpp"
#include "mw/link/settings.hpp"
#include "mw/link/viewer_page.hpp"

namespace mw::link {

namespace asio = boost::asio;

asio::awaitable<std::expected<void, HostError>> host_room_loop(HostOptions options) {
  Console& console = *options.console;
  const LinkHostArgs& args = options.args;
  auto executor = co_await asio::this_coro::executor;

  const AdaptSettings settings = read_adapt_settings(options.env);
  std::optional<std::string> secret = options.env(kAppSecretVariable);
  if (secret && secret->empty()) secret.reset();

  auto [frames_tx, frames_rx] = mw::bounded_channel<PumpFrame>(4);
  auto key_requests = mw::broadcast_channel<Unit>(8);
  auto [ended_tx, ended_rx] = mw::bounded_channel<Unit>(1);

  auto app_listener = bind_app_listener(executor, args.app_port);
  if (!app_listener) co_return std::unexpected(app_listener.error());
  auto first = co_await wait_for_first_frame(*app_listener, frames_tx, console, secret);
  if (!first) co_return std::unexpected(first.error());
  auto [app_lines_tx, app_lines_rx] = mw::unbounded_channel<std::string>();

  auto page_listener = bind_page_listener(executor, args.page_port);
  if (!page_listener) co_return std::unexpected(page_listener.error());
  console.out(page_on_line(args.page_port));
  auto page_server = std::make_shared<PageServer>();
  page_server->page = viewer_page;
  page_server->console = &console;
  asio::co_spawn(executor, run_page_server(std::move(*page_listener), page_server), asio::detached);

  auto identity = load_or_create_identity(args.state_dir, console);
  if (!identity) co_return std::unexpected(identity.error());
  const auto store_path = std::filesystem::path(args.state_dir) / "credentials.json";
  auto room = std::make_shared<RoomState>(console, settings);
  room->store = load_credential_store(store_path, identity->host_id, console);
  console.out(cred_startup_line(identity->host_id, count_host_credentials(room->store), room->store.revoked.size(),
                                store_path.string()));
  const Spki spki = host_spki(*identity);
  room->host_spki_b64 = mw::base64_encode(std::span<const std::uint8_t>(spki.data(), spki.size()));
  room->identity = std::move(*identity);
  room->executor = executor;
  room->view_only = args.view_only;
  // An empty address (the option allows one) restricts nothing: ICE gathers on the machine's
  // own addresses, instead of failing every offer on a bind to ":0".
  if (!args.ice_addr.empty()) room->ice_addrs = {args.ice_addr};
  room->profile_level_id = first->profile_level_id;
  room->peers = options.peers;
  room->app_lines = app_lines_tx;
  room->key_requests = key_requests;

  asio::co_spawn(executor,
                 app_session(std::move(first->connection), std::move(app_lines_rx), first->profile_level_id,
                             frames_tx, std::move(ended_tx), room),
                 asio::detached);
  frames_tx.close();  // the session holds the frames channel's sender from here on
  asio::co_spawn(executor, pump_frames(room, std::move(frames_rx)), asio::detached);

  co_await apply_quality_command(room, QualityTier::Auto, "the room's default");
  console.out(adapt_settings_line(settings));
  console.out(queue_depth_line(settings));
  if (auto line = pressure_line(settings)) console.out(*line);
  asio::co_spawn(executor, run_quality_task(room), asio::detached);
  console.out(input_mode_line(args.view_only));
  console.out(command_summary_line());

  auto [lines_tx, lines_rx] = mw::unbounded_channel<std::string>();
  if (options.read_stdin) {
    // Standard input blocks: it gets a thread of its own, which the process exit ends.
    std::thread([fd = options.control_fd, tx = std::move(lines_tx), &console]() mutable {
      read_control_lines(fd, [&](std::string line) { return tx.send(std::move(line)); }, console);
    }).detach();
  } else {
    lines_tx.close();
  }

  auto conn = co_await connect_signal_server(executor, args.signal);
  if (!conn) co_return std::unexpected(conn.error());
  auto registration = co_await register_room(**conn, console);
  if (!registration) co_return std::unexpected(registration.error());
  auto [inbound_tx, inbound_rx] = mw::unbounded_channel<mw::json::Value>();
  auto [outbound_tx, outbound_rx] = mw::unbounded_channel<std::string>();
  room->outbound = outbound_tx;
  asio::co_spawn((*conn)->executor(), read_signal_frames(*conn, std::move(inbound_tx), console), asio::detached);
  asio::co_spawn((*conn)->executor(), write_signal_frames(*conn, std::move(outbound_rx)), asio::detached);
  outbound_tx.close();
  {
    std::lock_guard lock(room->relay_mutex);
    room->relay = registration->turn;
  }
  const std::string code = escape_for_log(registration->code);
  console.out(code_line(code));
  console.out(open_page_line(args.page_port, code));

  RoomInputs inputs{std::move(inbound_rx), std::move(lines_rx), std::move(ended_rx), std::move(options.interrupts)};
  co_await run_room_loop(room, registration->code, std::move(inputs));
  co_return std::expected<void, HostError>{};
}

}  // namespace mw::link
