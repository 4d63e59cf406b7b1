#include "link_probe.hpp"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>

#include "link_capture.hpp"
#include "link_share.hpp"
#include "mw/app/output.hpp"
#include "mw/base/clock.hpp"
#include "mw/base/text.hpp"
#include "mw/mirror/h264.hpp"
#include "mw/win/clock.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/handles.hpp"
#include "mw/win/process.hpp"

namespace mw::app {
namespace {

using namespace std::chrono_literals;
using Lines = std::pair<std::mutex, std::vector<std::string>>;

constexpr std::string_view kProbeSignal = "ws://127.0.0.1:8799";
constexpr std::pair<std::uint32_t, std::uint32_t> kDefaultProbeSize{640, 360};
constexpr auto kListenLimit = 15s;
constexpr auto kFeedFor = 7s;
constexpr auto kReportLimit = 8s;

std::vector<std::string> snapshot(Lines& lines) {
  std::lock_guard lock(lines.first);
  return lines.second;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

void sleep_for(std::chrono::milliseconds d) {
  if (d.count() > 0) win::sleep(static_cast<win::DWORD>(d.count()));
}

// Starts one of the host's two output readers, each line echoed and kept in `transcript`.
void start_output_reader(ShareThreads& threads, win::HANDLE stream, const char* name, std::shared_ptr<Lines> transcript,
                         std::function<void(std::string_view)> out) {
  const bool running = threads.start(name, [stream, transcript = std::move(transcript), out = std::move(out)](std::stop_token stop) {
    host_output_reader_thread(stop, stream, [&](std::string_view line) {
      if (out) out(fmt::format("  host: {}", line));
      std::lock_guard lock(transcript->first);
      transcript->second.emplace_back(line);
    });
  });
  if (!running) (void)win::close_handle(stream);
}

std::uint64_t micros_since(Clock::time_point start) {
  const auto d = Clock::now() - start;
  return d.count() > 0 ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count())
                       : 0;
}

}  // namespace

std::optional<std::uint16_t> free_loopback_port() {
  namespace ip = boost::asio::ip;
  boost::asio::io_context io;
  ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  if (acceptor.open(ip::tcp::v4(), ec); ec) return std::nullopt;
  if (acceptor.bind(ip::tcp::endpoint(ip::address_v4::loopback(), 0), ec); ec) return std::nullopt;
  if (acceptor.listen(1, ec); ec) return std::nullopt;
  const auto at = acceptor.local_endpoint(ec);
  if (ec) return std::nullopt;
  return at.port();
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_probe_size(std::string_view text) {
  const auto x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  const auto w = parse_decimal<std::uint32_t>(trim_white_space(text.substr(0, x)));
  const auto h = parse_decimal<std::uint32_t>(trim_white_space(text.substr(x + 1)));
  if (!w || !h) return std::nullopt;
  return std::pair{*w, *h};
}

mirror::QualityTier probe_tier(const std::optional<std::string>& text) {
  if (text == "clear") return mirror::QualityTier::Clear;
  if (text == "smooth") return mirror::QualityTier::Smooth;
  return mirror::QualityTier::Auto;
}

std::string format_bridge_error(std::string_view error) {
  return fmt::format("could not connect the bridge: {}", error);
}

std::vector<std::string> last_host_lines(const std::vector<std::string>& transcript) {
  const std::size_t from = transcript.size() > 3 ? transcript.size() - 3 : 0;
  return {transcript.begin() + static_cast<std::ptrdiff_t>(from), transcript.end()};
}

void draw_probe_picture(std::vector<std::uint8_t>& bgra, std::uint32_t width, std::uint32_t height, std::uint64_t n) {
  const std::uint64_t w = width, h = height;
  if (w == 0 || h == 0) {
    bgra.clear();
    return;
  }
  bgra.assign(w * h * 4, 248);
  const auto paint = [&](std::uint64_t col, std::uint64_t row, std::uint8_t grey) {
    std::uint8_t* p = bgra.data() + (row * w + col) * 4;
    p[0] = p[1] = p[2] = grey;
  };
  for (std::uint64_t row = 0; row < std::min(h / 24 + 1, h); ++row)
    for (std::uint64_t col = 0; col < w; ++col) paint(col, row, 60);
  const std::uint64_t lines = std::max<std::uint64_t>(h / 22, 1), blocks = std::max<std::uint64_t>(w / 60, 1);
  for (std::uint64_t l = 0; l < lines; ++l)
    for (std::uint64_t k = 0; k < blocks; ++k)
      for (std::uint64_t r = 0; r < 9; ++r)
        for (std::uint64_t c = 0; c < 44; ++c) {
          const std::uint64_t col = w / 24 + 60 * k + c, row = h / 20 + 22 * l + r;
          if (col < w && row < h) paint(col, row, 90);
        }
  const std::uint64_t top = h - (2 * h / 3) / 4, rows = h < 8 ? 1 : h / 8;
  const std::uint64_t band = std::max<std::uint64_t>(w / 5, 1), left = (17 * n) % w;
  for (std::uint64_t row = top; row < std::min(top + rows, h); ++row)
    for (std::uint64_t i = 0; i < band; ++i) paint((left + i) % w, row, 120);
}

void scan_probe_report(const std::vector<std::string>& transcript, ProbeReport& report) {
  constexpr std::string_view kFrames = "framesWritten=", kProfile = "profile-level-id=";
  for (const std::string_view line : transcript) {
    if (const auto at = line.find(kFrames); at != std::string_view::npos) {
      const std::string_view rest = trim_white_space(line.substr(at + kFrames.size()));
      const std::string_view word = rest.substr(0, rest.find_first_of(" \t\r\n\f\v"));
      if (const auto count = parse_decimal<std::uint64_t>(word)) report.frames_written = count;
    }
    if (const auto at = line.find(kProfile); at != std::string_view::npos)
      report.profile = std::string(trim_white_space(line.substr(at + kProfile.size())));
  }
}

bool probe_report_complete(const ProbeReport& report, std::uint64_t frames_sent) {
  const std::uint64_t enough = frames_sent >= 10 ? frames_sent - 10 : 0;
  return report.profile && report.frames_written.value_or(0) >= enough;
}

std::expected<std::string, std::string> probe_verdict(const ProbeRun& run) {
  const std::string& t = run.transcript;
  if (t.find("packetize failed") != std::string::npos)
    return std::unexpected("the host could not packetize our samples:\n" + t);
  if (t.find("first app line rejected") != std::string::npos)
    return std::unexpected("the host rejected our first frame line:\n" + t);
  if (!run.report.profile) return std::unexpected("the host never named a profile:\n" + t);
  const std::string& profile = *run.report.profile;
  if (profile.size() < 2 || !profile.starts_with("64"))
    return std::unexpected(fmt::format(
        "the host read profile-level-id={}, which is not the pinned High profile (64…)", profile));
  if (!run.report.frames_written) return std::unexpected("the host never reported a frame count:\n" + t);
  if (*run.report.frames_written == 0) return std::unexpected("the host received a line but wrote no frame:\n" + t);
  if (run.host_ended)
    return std::unexpected(
        "the host exited during the run (is a signal server listening? `signalling/` on ws://127.0.0.1:8799):\n" + t);
  const double fps = run.feeding_seconds > 0 ? static_cast<double>(run.frames_sent) / run.feeding_seconds : 0.0;
  return fmt::format(
      "PASS — {}×{}: sent {} frames in {:.1f}s ({:.1f} fps); the host's first 5 s report wrote {}; "
      "profile-level-id={}; replies from the host: {}",
      run.width, run.height, run.frames_sent, run.feeding_seconds, fps, *run.report.frames_written, profile,
      run.replies);
}

std::expected<void, std::string> make_probe_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  const win::SecurityAttributes owner_only{.owner_only = true};
  if (win::create_directory(folder, &owner_only)) return {};
  // The name is predictable: whatever has it already must be our own plain folder.
  const auto status = std::filesystem::symlink_status(folder, ec);
  if (ec || !std::filesystem::exists(status)) return {};  // not made and not there: the host reports it
  if (std::filesystem::is_symlink(status))
    return std::unexpected(fmt::format("the probe folder {} is a link; not using it", folder.string()));
  if (!std::filesystem::is_directory(status))
    return std::unexpected(fmt::format("the probe folder {} is not a folder; not using it", folder.string()));
#if !defined(_WIN32)
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0 || st.st_uid != ::geteuid())
    return std::unexpected(fmt::format("the probe folder {} belongs to another user; not using it", folder.string()));
#endif
  return {};
}

LinkProbeServices system_link_probe_services() {
  LinkProbeServices s;
  s.environment = [](std::string_view name) { return win::get_environment_variable(name); };
  s.out = [](std::string_view line) { out_line(line); };
  s.err = [](std::string_view line) { err_line(line); };
  s.temp_folder = win::get_temp_path().value_or(std::filesystem::path("/tmp"));
  return s;
}

std::optional<std::filesystem::path> link_probe_host(std::string_view given) {
  if (!given.empty()) return std::filesystem::path(given);
  return find_link_host();
}

std::expected<std::string, std::string> run_link_probe(const std::filesystem::path& host_path,
                                                       const LinkProbeServices& services) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(host_path, ec))
    return std::unexpected(fmt::format("no host binary at {}", host_path.string()));
  const auto app_port = free_loopback_port();
  if (!app_port) return std::unexpected(std::string("no free loopback port for the app side"));
  const auto page_port = free_loopback_port();
  if (!page_port) return std::unexpected(std::string("no free loopback port for the page side"));

  const auto env = [&](std::string_view name) {
    return services.environment ? services.environment(name) : std::nullopt;
  };
  LinkConfig config;
  config.app_port = *app_port;
  config.page_port = *page_port;
  config.state_dir = services.temp_folder / fmt::format("mw-link-probe-{}", win::get_current_process_id());
  config.ice_addr = "127.0.0.1";
  config.signal_url = env("MYRTLEWAVE_LINK_SIGNAL").value_or(std::string(kProbeSignal));
  config.page_url = std::string(kDefaultPageUrl);
  config.view_only = false;
  if (auto made = make_probe_folder(config.state_dir); !made) return std::unexpected(made.error());

  const std::string secret = new_app_secret();
  auto started = start_host_process(host_path, link_host_args(config), secret);
  if (!started) return std::unexpected(fmt::format("could not start the host: {}", started.error()));
  // From here every way out stops the host: `host` is killed and waited for when it goes.
  std::optional<HostProcess> host(std::move(started->process));
  auto transcript = std::make_shared<Lines>();
  // Every way out joins the probe's threads: the readers get a moment to drain what the ended
  // host wrote, and are stopped when something else still holds its pipes open.
  ShareThreads threads;
  start_output_reader(threads, started->stdout_read, "link-host-0", transcript, services.out);
  start_output_reader(threads, started->stderr_read, "link-host-1", transcript, services.out);
  const auto fail = [&](std::string text) -> std::expected<std::string, std::string> {
    host.reset();
    threads.stop_and_join(2s);
    return std::unexpected(std::move(text));
  };

  const auto listening_since = Clock::now();
  for (;;) {
    const auto lines = snapshot(*transcript);
    if (std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("no code yet") != l.npos; }))
      break;
    if (Clock::now() - listening_since >= kListenLimit) return fail("the host never reported that it is listening");
    sleep_for(50ms);
  }

  auto replies = std::make_shared<Lines>();
  auto bridge = open_probe_bridge(config.app_port, secret, replies, threads);
  if (!bridge) return fail(format_bridge_error(bridge.error()));

  mirror::LinkEncoderState state = mirror::new_tier_encoder(probe_tier(env("MYRTLEWAVE_LINK_PROBE_TIER")));
  const auto size_text = env("MYRTLEWAVE_LINK_PROBE_SIZE");
  const auto [width, height] = (size_text ? parse_probe_size(*size_text) : std::nullopt).value_or(kDefaultProbeSize);
  const auto err = [&](std::string_view line) {
    if (services.err) services.err(line);
  };

  std::vector<std::uint8_t> picture;
  std::uint64_t sent = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < kFeedFor) {
    draw_probe_picture(picture, width, height, sent);
    const std::pair size{width, height};
    if (state.last_size && *state.last_size != size) mirror::reset_link_encoder(state);
    state.last_size = size;
    if (!state.encoder) {
      close_bridge(*bridge);
      return fail("the H.264 encoder produced no sample");
    }
    if (state.key_frame_requested) {
      state.encoder->force_intra_frame();
      state.key_frame_requested = false;
    }
    const auto unit = mirror::encode_access_unit(*state.encoder, picture, width, height);
    if (!unit || !unit->has_value()) {
      close_bridge(*bridge);
      return fail("the H.264 encoder produced no sample");
    }
    if (!send_frame_line(*bridge, encode_frame_line(**unit, micros_since(start)), err)) {
      const bool ended = !host->running();
      const auto last = last_host_lines(snapshot(*transcript));
      close_bridge(*bridge);
      return fail(fmt::format("{} after {} frame(s) — host {}:\n{}",
                              ended ? "the host went away" : "the bridge refused a frame", sent,
                              ended ? "exited (is a signal server listening on ws://127.0.0.1:8799?)"
                                    : "is still running",
                              joined(last)));
    }
    ++sent;
    const auto due = start + std::chrono::milliseconds(33 * sent);
    if (const auto now = Clock::now(); due > now)
      sleep_for(std::chrono::ceil<std::chrono::milliseconds>(due - now));
  }
  ProbeRun run;
  run.width = width;
  run.height = height;
  run.frames_sent = sent;
  run.feeding_seconds = std::chrono::duration<double>(Clock::now() - start).count();

  const auto fed = Clock::now();
  for (;;) {
    scan_probe_report(snapshot(*transcript), run.report);
    if (probe_report_complete(run.report, sent) || Clock::now() - fed >= kReportLimit) break;
    sleep_for(100ms);
  }

  run.host_ended = !host->running();
  close_bridge(*bridge);
  host.reset();
  threads.stop_and_join(2s);
  run.transcript = joined(snapshot(*transcript));
  run.replies = snapshot(*replies).size();
  return probe_verdict(run);
}

}  // namespace mw::app
