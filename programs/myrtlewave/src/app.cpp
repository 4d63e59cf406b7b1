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

#include "mw/app/camera_install.hpp"
#include "mw/app/console.hpp"
#include "mw/app/knock.hpp"
#include "mw/app/language.hpp"
#include "mw/app/log_file.hpp"
#include "mw/app/main_loop.hpp"
#include "mw/app/output.hpp"
#include "mw/app/preferences.hpp"
#include "mw/base/text.hpp"
#include "mw/discovery/adapters.hpp"
#include "mw/discovery/mdns.hpp"
#include "mw/net/supervisor.hpp"
#include "mw/net/token.hpp"
#include "mw/vcam/camera_registration.hpp"
#include "mw/vcam/virtual_camera.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/error.hpp"
#include "mw/win/handles.hpp"

namespace mw::app {
namespace asio = boost::asio;

namespace {

// What the normal run cannot start because this build does not contain it yet.
constexpr std::string_view kNotInThisBuild =
    "preview, audio, input, tray, screen sharing, agent tools, workspaces, focus watch, "
    "presence beacon, rendezvous, relay, notification relay, updates";

// The one-shot modes whose work this build does not contain: one line, exit status 1.
int unavailable_mode(std::string_view what) {
  err_line(fmt::format("{}: {}", what, pick_text("not available in this build", "此版本中不可用")));
  return 1;
}

int link_probe(const CommandLineOptions& o) {
  std::filesystem::path host;
  if (!o.link_probe_path->empty()) {
    host = *o.link_probe_path;
  } else {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto beside = self.parent_path() / "mw-link-host";
    if (!ec && std::filesystem::exists(beside, ec)) host = beside;
  }
  if (host.empty()) {
    err_line(pick_text("mw-link-host not found — pass --link-probe <path>.",
                       "找不到 mw-link-host —— 用 --link-probe <路径> 指定它。"));
    return 1;
  }
  return unavailable_mode("--link-probe");
}

// Whether the phone's picture goes to the virtual camera: the first rule that applies.
bool camera_decision(const CommandLineOptions& o) {
  if (o.vcam_on) return true;
  if (o.no_vcam) return false;
  if (!camera_preference()) return false;
  if (!vcam::camera_registration_status()) return false;
  return vcam::virtual_camera_supported();
}

// The decoder (unless nothing would show its pictures) and camera publishing.
void start_camera(MainLoop& loop, const CommandLineOptions& o) {
  const bool camera = camera_decision(o);
  // Without the tray, a preview, the camera or --decode-only nothing would use the pictures.
  if (o.preview || o.vcam_on || o.decode_only || camera || !o.no_tray) {
    if (auto decoder = vcam::new_h264_decoder()) {
      loop.decoder.emplace(std::move(*decoder));
    } else {
      err_line(fmt::format("{} ({})",
                           pick_text("The video decoder is unavailable — no preview, and the virtual camera "
                                     "will not work. Try restarting.",
                                     "视频解码器不可用——不会有预览画面，虚拟摄像头也用不了。重启一次试试。"),
                           decoder.error()));
    }
  }
  if (camera)
    loop.camera_publisher = vcam::report_camera_status(vcam::system_camera_platform(),
                                                       vcam::default_console(chinese_ui()));
}

asio::awaitable<int> normal_run(ParsedCommandLine parsed, int argument_count) {
  const CommandLineOptions& options = parsed.options;
  auto executor = co_await asio::this_coro::executor;

  install_crash_hook();
  log_startup_banner(argument_count);

  const win::HANDLE mutex = win::create_mutex(single_instance_name(), true);
  const bool first = win::get_last_error() != win::error_already_exists;
  if (!first) {
    out_line(pick_text("Myrtlewave is already running.", "Myrtlewave 已经在运行了。"));
    // The stand-in has no message box; the same words go to the console.
    out_line(pick_text("Myrtlewave is already running — look for its icon in the notification area "
                       "(tray) at the bottom-right.",
                       "Myrtlewave 已经在运行了——看右下角通知区域（托盘）里的图标。"));
    if (mutex != win::NULL_HANDLE) win::close_handle(mutex);
    co_return 0;
  }

  out_line(fmt::format("Myrtlewave for Windows v{}", kProductVersion));
  out_line(fmt::format("{}\n", pick_text("Looking for your iPhone on this WiFi…", "正在当前 WiFi 下寻找 iPhone…")));

  // No extended-display driver and no input engine in this build: their capabilities are not
  // offered to the phone.
  net::NetworkConfig config = net::default_network_config();
  config.extended_display = false;
  config.input_control = false;
  net::NetworkHandle network = net::start_network(executor, config);

  auto [pc_id, pc_name] = net::load_pc_identity();
  std::optional<discovery::AdvertisementHandle> advertiser;
  {
    auto advertised = discovery::advertise_computer(fmt::format("mw-{}", pc_id.substr(0, 8)), pc_id,
                                                    pc_name, "windows");
    if (!advertised) {
      err_line(fmt::format("[presence] could not advertise: {}", advertised.error().text()));
      err_line("[presence]     the phone will not show this PC as online; pairing still works");
    } else {
      out_line(fmt::format("  presence: advertising as {} ({})", pc_name, pc_id));
      advertiser.emplace(std::move(*advertised));
    }
  }

  spawn_knock_listener(executor, network);
  out_line(fmt::format("  {} {}", pick_text("not available in this build:", "此版本中不可用："),
                       kNotInThisBuild));

  MainLoop loop;
  start_camera(loop, options);
  loop.options = options;
  loop.network = network;
  loop.events = net::subscribe_events(network);
  loop.status = network.status;
  loop.diagnosis = network.diagnostics;
  loop.was_live = std::holds_alternative<net::status::Live>(loop.status.get());
  loop.live_flag->store(loop.was_live);
  loop.live_generation->store(loop.was_live ? 1 : 0);

  if (options.phone_address) {
    auto target = discovery::parse_host_port(*options.phone_address, 8765);
    if (!target || trim_white_space(*options.phone_address).empty()) {
      err_line(fmt::format("{}: {}", pick_text("Invalid --connect value", "--connect 参数无效"),
                           *options.phone_address));
      if (mutex != win::NULL_HANDLE) win::close_handle(mutex);
      co_return 2;
    }
    out_line(fmt::format("{} {}:{} …", pick_text("Connecting to", "正在连接"), target->first, target->second));
    net::connect_to(network, target->first, target->second);
  }

  loop.console_lines = start_console_reader();
  out_line(pick_text("Type `help` for live iPhone feature commands.", "输入 help 查看可用的实时控制命令。"));

  co_await run_main_loop(loop);

  advertiser.reset();
  if (mutex != win::NULL_HANDLE) win::close_handle(mutex);
  co_return 0;
}

}  // namespace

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
  const CommandLineOptions& o = parsed.options;
  switch (select_mode(o)) {
    case RunMode::Version:
      out_line(fmt::format("myrtlewave {}", kProductVersion));
      co_return 0;
    case RunMode::SpeakerProbe: co_return unavailable_mode("--speaker-probe");
    case RunMode::DisplayProbe: co_return unavailable_mode("--vdisplay-probe");
    case RunMode::MicProbe: co_return unavailable_mode("--vmic-probe");
    case RunMode::PipelineSelftest: co_return unavailable_mode(o.pipeline_selftest ? "--selftest" : "--preview-selftest");
    case RunMode::CameraInstall:
      co_return run_camera_install_command(o.install_vcam, o.uninstall_vcam_machine, o.uninstall_vcam_user,
                                           system_install_services());
    case RunMode::Scan: co_return unavailable_mode("--scan");
    case RunMode::LogonTask: co_return unavailable_mode("logon task");
    case RunMode::Doctor: co_return unavailable_mode("--doctor");
    case RunMode::LinkProbe: co_return link_probe(o);
    case RunMode::AudioSelftest: co_return unavailable_mode("--audio-selftest");
    case RunMode::CameraSelftest: co_return unavailable_mode("--vcam-selftest");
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
