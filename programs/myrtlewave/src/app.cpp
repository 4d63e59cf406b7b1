// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "mw/app/app.hpp"

#include <cstdio>
#include <exception>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "features/console.hpp"
#include "features/elevate.hpp"
#include "features/notify_relay.hpp"
#include "features/update.hpp"
#include "features/knock.hpp"
#include "features/preferences.hpp"
#include "features/tray.hpp"
#include "wizard.hpp"
#include "features/tray_services.hpp"
#include "features/share/link_probe.hpp"
#include "mw/app/audio_probes.hpp"
#include "mw/audio/core_audio_output.hpp"
#include "mw/app/camera_install.hpp"
#include "mw/app/doctor.hpp"
#include "mw/discovery/natpmp.hpp"
#include "mw/app/scan.hpp"
#include "mw/app/selftest.hpp"
#include "mw/app/language.hpp"
#include "mw/app/log_file.hpp"
#include "mw/app/main_loop.hpp"
#include "mw/app/output.hpp"
#include "mw/base/text.hpp"
#include "mw/discovery/adapters.hpp"
#include "mw/discovery/mdns.hpp"
#include "mw/loopback/capture.hpp"
#include "mw/net/supervisor.hpp"
#include "mw/os/logon_task.hpp"
#include "mw/os/system_commands.hpp"
#include "mw/net/token.hpp"
#include "mw/vcam/virtual_camera.hpp"
#include "mw/virtual_display/driver.hpp"
#include "mw/win/display.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/error.hpp"
#include "mw/win/handles.hpp"

namespace mw::app {
namespace asio = boost::asio;

namespace {

int link_probe(const CommandLineOptions& o) {
  const auto host = link_probe_host(*o.link_probe_path);
  if (!host) {
    err_line(pick_text("mw-link-host not found — pass --link-probe <path>.",
                       "找不到 mw-link-host —— 用 --link-probe <路径> 指定它。"));
    return 1;
  }
  auto verdict = run_link_probe(*host, system_link_probe_services());
  if (!verdict) {
    err_line(fmt::format("link probe FAILED: {}", verdict.error()));
    return 1;
  }
  out_line(*verdict);
  return 0;
}

int display_probe(const LoopOutput& output) {
  if (const auto version = virtual_display::ping_display_driver()) {
    output.out(fmt::format("Myrtlewave Display driver present — protocol version {}", *version));
    return 0;
  }
  output.out("Myrtlewave Display driver not found — extended display unavailable.");
  output.out("Install it from the Myrtlewave installer, or see windows/drivers/mw-idd/README.md.");
  return 1;
}

// The single-instance mutex, held until everything else of the run is gone.
struct InstanceMutex {
  win::HANDLE handle = win::NULL_HANDLE;
  InstanceMutex() = default;
  InstanceMutex(const InstanceMutex&) = delete;
  InstanceMutex& operator=(const InstanceMutex&) = delete;
  ~InstanceMutex() {
    if (handle != win::NULL_HANDLE) win::close_handle(handle);
  }
};

}  // namespace

AppServices system_services() {
  AppServices services;
  services.start_network = [](const asio::any_io_executor& executor, net::NetworkConfig config,
                              net::EventSender events, TaskFailureHandler on_failure) {
    net::NetworkServices network = net::default_network_services();
    network.on_task_failure = std::move(on_failure);
    return net::start_network(executor, std::move(config), std::move(network), std::move(events));
  };
  services.advertise = [](std::string_view instance, std::string_view pc_id, std::string_view pc_name) {
    return discovery::advertise_computer(instance, pc_id, pc_name, "windows");
  };
  services.start_beacon = [](std::string_view pc_id, std::string_view pc_name) {
    return discovery::start_presence_beacon(pc_id, pc_name, "windows");
  };
  services.remote.map_knock_port = []() -> std::optional<net::MappedKnockPort> {
    const auto mapping = discovery::map_port_natpmp(net::kKnockPort);
    if (!mapping) return std::nullopt;
    return net::MappedKnockPort{mapping->external_address.to_string(), mapping->external_port};
  };
  services.camera_platform = vcam::system_camera_platform;
  services.console_lines = start_console_reader;
  services.output = console_output();
  services.install_crash_hook = install_crash_hook;
  services.start_tray = [] { return start_tray(system_tray_services()); };
  services.offer_wizard = [](const TrayWindowCell& cell) { (void)first_run_wizard(cell); };
  services.display_driver_present = virtual_display::display_driver_present;
  services.restore_speaker = [](const LoopOutput& output) {
    loopback::CoreAudioVolume volume;
    restore_speaker_at_startup(volume, output);
  };
  services.focus_watch = system_focus_watch_config();
  services.start_updates = [] {
    if (const std::size_t removed = update::cleanup_staged_updates(); removed > 0)
      err_line(fmt::format("[update] removed {} staged file(s) from earlier updates", removed));
    update::spawn_update_check(false);
  };
  return services;
}

asio::awaitable<int> normal_run(ParsedCommandLine parsed, int argument_count, AppServices services) {
  const CommandLineOptions& options = parsed.options;
  const LoopOutput& output = services.output;
  auto executor = co_await asio::this_coro::executor;

  services.install_crash_hook();
  note_program_start(Clock::now());
  log_startup_banner(argument_count);

  InstanceMutex mutex;
  mutex.handle = win::create_mutex(single_instance_name(), true);
  if (win::get_last_error() == win::error_already_exists) {
    output.out(pick_text("Myrtlewave is already running.", "Myrtlewave 已经在运行了。"));
    os::show_info_message("Myrtlewave",
                          pick_text("Myrtlewave is already running — look for its icon in the notification area "
                                    "(tray) at the bottom-right.",
                                    "Myrtlewave 已经在运行了——看右下角通知区域（托盘）里的图标。"));
    co_return 0;
  }
  // Only now: a second copy must not undo the mute of the copy that is running.
  if (services.restore_speaker) services.restore_speaker(output);

  output.out(fmt::format("Myrtlewave for Windows v{}", kProductVersion));
  if (services.start_updates) services.start_updates();
  output.out(fmt::format("{}\n", pick_text("Looking for your iPhone on this WiFi…", "正在当前 WiFi 下寻找 iPhone…")));

  MainLoop loop;
  loop.app.options = options;
  loop.app.output = output;
  if (!options.no_tray && services.start_tray) {
    auto [ui, commands] = services.start_tray();
    loop.app.ui = std::move(ui);
    loop.tray_commands = std::move(commands);
    if (services.offer_wizard) services.offer_wizard(*loop.app.ui.window);
  }

  // The extended display is offered when its driver answers; input unless the user asked to
  // watch only.
  const bool display_driver = services.display_driver_present ? services.display_driver_present() : false;
  net::NetworkConfig config = net::default_network_config();
  config.extended_display = display_driver;
  config.input_control = !options.no_input;
  {
    // The loop subscribes before the connection starts, so it misses nothing the phone sends.
    net::EventSender hub = net::new_event_sender();
    LoopEvents events = hub.subscribe_ordered();
    net::NetworkHandle network = services.start_network(executor, config, std::move(hub),
                                                         loop.app.task_failure_handler("the phone connection"));
    update::store_network(network);
    attach_network(loop, std::move(network), std::move(events));
  }

  auto [pc_id, pc_name] = net::load_pc_identity();
  loop.workspaces.start(loop.app, pc_id);
  std::optional<discovery::AdvertisementHandle> advertiser;
  {
    auto advertised = services.advertise(fmt::format("mw-{}", pc_id.substr(0, 8)), pc_id, pc_name);
    if (!advertised) {
      output.err(fmt::format("[presence] could not advertise: {}", advertised.error().text()));
      output.err("[presence]     the phone will not show this PC as online; pairing still works");
    } else {
      output.out(fmt::format("  presence: advertising as {} ({})", pc_name, pc_id));
      advertiser.emplace(std::move(*advertised));
    }
  }
  // Released before the advertiser, on every way out of the run.
  std::optional<discovery::BeaconHandle> beacon;
  if (services.start_beacon) beacon = services.start_beacon(pc_id, pc_name);

  start_knock_listener(loop.app, executor, services.knock);
  loop.remote_reach.start(loop.app, pc_id, pc_name, services.remote);
  notify_relay::set_relay_sender(notify_relay::network_sender(loop.app.network));
  {
    notify_relay::StartServices relay = notify_relay::system_start_services();
    relay.output = output;
    notify_relay::start_notify_relay(relay);
  }
  loop.focus.start(loop.app, loop.connection, std::move(services.focus_watch));

  loop.camera.start(loop.app, services.camera_platform(), loop.stats);
  loop.preview.start(loop.app, loop.camera.frame_slot, loop.camera.preview_status);
  // What the tray's check marks start from.
  ui_set_autostart(loop.app.ui, os::autostart_enabled());
  ui_set_vcam_on(loop.app.ui, loop.camera.publisher.has_value());
  const bool pc_audio = options.unmute || pc_audio_preference();
  ui_set_phone_mic_playback(loop.app.ui, pc_audio);
  {
    const std::unique_ptr<audio::OutputHost> host = audio::make_core_audio_output_host();
    loop.phone_audio.start(loop.app, *host, pc_audio);
  }

  if (options.phone_address) {
    auto target = discovery::parse_host_port(*options.phone_address, 8765);
    if (!target || trim_white_space(*options.phone_address).empty()) {
      output.err(fmt::format("{}: {}", pick_text("Invalid --connect value", "--connect 参数无效"),
                             *options.phone_address));
      co_return 2;
    }
    output.out(fmt::format("{} {}:{} …", pick_text("Connecting to", "正在连接"), target->first, target->second));
    net::connect_to(loop.app.network, target->first, target->second);
    loop.connection.connect_target = std::move(*target);
  }

  loop.input.start(loop.app);
  // A press that the element cannot take itself becomes a click inside the mirrored window.
  if (loop.input.engine) {
    loop.screen_control.click = [&engine = *loop.input.engine](const protocol::ScreenInput& at, const MirrorRect& rect,
                                                                const std::optional<std::string>& window) {
      input::apply_screen_input(engine, at, rect.x, rect.y, rect.width, rect.height, window);
    };
  }

  loop.console_lines = services.console_lines();
  output.out(pick_text("Type `help` for live iPhone feature commands.", "输入 help 查看可用的实时控制命令。"));

  const int status = co_await run_main_loop(loop);
  beacon.reset();
  advertiser.reset();
  co_return status;
}

std::u16string single_instance_name() {
  std::string user = "user";
  if (auto v = win::get_environment_variable("USERNAME"); v && is_valid_utf8(*v)) user = *v;
  return utf8_to_utf16_lossy("Local\\Myrtlewave-" + user);
}

asio::awaitable<int> app_main(std::vector<std::string> args) {
  ParsedCommandLine parsed = parse_command_line(args);
  if (parsed.help) {
    const std::string text = usage_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);  // at once: no shutdown, no destructors
  }
  // Physical pixels everywhere, so that input lands where the pictures show it; a refusal
  // (already set by the manifest) changes nothing.
  (void)win::set_process_dpi_awareness_context(win::dpi_awareness_context_per_monitor_aware_v2);
  redirect_console_to_log();
  const CommandLineOptions& o = parsed.options;
  // Every run first repairs a volume that an earlier run muted and never restored; the normal
  // run does it once it knows no other copy runs (normal_run).
  const RunMode mode = select_mode(o);
  loopback::CoreAudioVolume volume;
  if (mode != RunMode::Normal) restore_speaker_at_startup(volume, console_output());
  switch (mode) {
    case RunMode::Version:
      out_line(fmt::format("myrtlewave {}", kProductVersion));
      co_return 0;
    case RunMode::SpeakerProbe: co_return speaker_probe(volume, console_output());
    case RunMode::DisplayProbe: co_return display_probe(console_output());
    case RunMode::MicProbe: co_return vmic_probe(console_output());
    case RunMode::PipelineSelftest:
      err_line(selftest_unavailable_text());
      co_return 1;
    case RunMode::CameraInstall:
      co_return run_camera_install_command(o.install_vcam, o.uninstall_vcam_machine, o.uninstall_vcam_user,
                                           system_install_services());
    case RunMode::Scan: co_return co_await run_scan(o.scan_range, console_output());
    case RunMode::LogonTask:
      co_return elevate::run_logon_task_command(logon_task_installs(o), o.logon_task_user, o.logon_task_active_user);
    case RunMode::Doctor: co_return co_await run_doctor(o.phone_address, console_output());
    case RunMode::LinkProbe: co_return link_probe(o);
    case RunMode::AudioSelftest: co_return run_audio_selftest(console_output());
    case RunMode::CameraSelftest: co_return run_camera_selftest(console_output());
    case RunMode::Normal: break;
  }
  co_return co_await normal_run(std::move(parsed), static_cast<int>(args.size()) + 1);
}

int run_program(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) workers.emplace_back([&io] { run_guarded([&io] { io.run(); }); });
  std::future<int> result = asio::co_spawn(io, app_main(std::move(args)), asio::use_future);
  int status = 1;
  try {
    status = result.get();
  } catch (...) {
    (void)write_crash_report(crash_info_from_current_exception());
  }
  work.reset();
  io.stop();
  for (auto& t : workers) t.join();
  // Threads that are never joined (the console reader) may still be blocked in a read; the
  // process ends around them.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace mw::app
