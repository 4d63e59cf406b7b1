#include "link_share.hpp"

#include <charconv>
#include <cmath>
#include <chrono>

#include <fmt/format.h>

#include "mw/app/language.hpp"
#include "mw/base/json.hpp"
#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"
#include "mw/link_lines/app_lines.hpp"
#include "mw/link_lines/control_lines.hpp"
#include "mw/win/clock.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/named_pipe.hpp"
#include "mw/win/process.hpp"

namespace mw::app {
namespace {

std::int64_t now_ms() { return static_cast<std::int64_t>(win::get_tick_count64()); }

struct Bilingual {
  std::string_view word;
  std::string_view chinese;
  std::string_view english;
};
constexpr Bilingual kFailures[] = {
    {"missing-host", "这个版本没带共享组件——重新安装 Myrtlewave 后再试",
     "This build has no sharing component — reinstall Myrtlewave and try again"},
    {"no-network", "这台电脑现在没有可用的网络地址——先连上 WiFi 或网线，再试一次",
     "This PC has no usable network address — connect to WiFi or a cable, then try again"},
    {"start", "共享没能启动——再点一次；如果还是不行，重启 Myrtlewave",
     "Sharing did not start — try again; if it still fails, restart Myrtlewave"},
    {"port-busy", "另一个 Myrtlewave 已经在共享了——先关掉它，再试一次",
     "Another Myrtlewave is already sharing — close it, then try again"},
    {"signalling", "画面有了，但连接服务器没有回应——检查这台电脑能不能上网，再试一次",
     "The picture is ready but the connection server did not answer — check that this PC is online, then try again"},
    {"no-picture", "没有取到画面——确认这台电脑的屏幕没有被锁住，然后点这一行重试",
     "No picture could be captured — make sure this PC's screen is not locked, then click this row to retry"},
    {"connection", "共享连接断了——点这一行可以重新开始", "The sharing connection dropped — click this row to start again"},
};

bool is_active(const LinkShareState& s) {
  return std::holds_alternative<share_state::Preparing>(s) || std::holds_alternative<share_state::WaitingForPicture>(s) ||
         std::holds_alternative<share_state::Sharing>(s);
}

std::string apps_line(const std::vector<AppEntry>& apps) { return link_lines::write_app_line(link_lines::AppsLine{apps}); }

std::string foreground_line(const std::pair<std::string, std::string>& fg) {
  return link_lines::write_app_line(link_lines::ForegroundLine{fg.first, fg.second});
}

}  // namespace

LinkShare::LinkShare(LinkShareServices services) : services_(std::move(services)) {
  config_ = default_link_config();
  page_url_ = config_.page_url;
  state_since_ms_ = now_ms();
}

// Quietly: the owner may be going too (its output with it), and the main loop's shutdown has
// stopped the share already.
LinkShare::~LinkShare() { end_run(false); }

void LinkShare::set_state(LinkShareState state) {
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
  state_since_ms_ = now_ms();
}

void LinkShare::reset_run_fields() {
  std::lock_guard lock(mutex_);
  apps_.reset();
  foreground_.reset();
  viewer_count_ = 0;
  viewers_.clear();
  quality_ = "auto";
  poll_count_.store(0);
}

std::optional<LinkBridge> LinkShare::current_bridge() const {
  std::lock_guard lock(mutex_);
  return bridge_;
}

// ---- settings ---------------------------------------------------------------------------------

LinkConfig default_link_config() {
  LinkConfig c;
  // Empty without a folder of the user's own: a shared temporary folder is no place for the
  // host's identity key, so the share then refuses to start.
  if (auto folder = win::product_folder("APPDATA")) c.state_dir = *folder / "link-host";
  c.signal_url = std::string(kDefaultSignalUrl);
  c.page_url = std::string(kDefaultPageUrl);
  return c;
}

std::optional<std::uint16_t> parse_port_override(std::string_view value) {
  return parse_decimal<std::uint16_t>(trim_white_space(value));
}

LinkConfig link_config_from_environment(const std::function<std::optional<std::string>(std::string_view)>& env,
                                        const std::vector<std::string>& local_ipv4) {
  LinkConfig c = default_link_config();
  const auto not_blank = [&](std::string_view name) -> std::optional<std::string> {
    auto v = env(name);
    if (!v || trim_white_space(*v).empty()) return std::nullopt;
    return v;
  };
  if (auto v = env("MYRTLEWAVE_LINK_APP_PORT"))
    if (auto port = parse_port_override(*v)) c.app_port = *port;
  if (auto v = env("MYRTLEWAVE_LINK_PAGE_PORT"))
    if (auto port = parse_port_override(*v)) c.page_port = *port;
  if (auto v = not_blank("MYRTLEWAVE_LINK_SIGNAL")) c.signal_url = *v;
  if (auto v = not_blank("MYRTLEWAVE_LINK_PAGE_URL")) c.page_url = *v;
  if (auto v = not_blank("MYRTLEWAVE_LINK_ICE_ADDR")) {
    c.ice_addr = *v;
  } else {
    for (const auto& a : local_ipv4)
      if (!a.starts_with("169.254") && !a.starts_with("127.")) {
        c.ice_addr = a;
        break;
      }
  }
  if (auto v = not_blank("MYRTLEWAVE_LINK_VIEW_ONLY")) c.view_only = *v == "1";
  return c;
}

std::vector<std::string> link_host_args(const LinkConfig& config) {
  std::vector<std::string> args{"--app-port",  std::to_string(config.app_port),
                                "--page-port", std::to_string(config.page_port),
                                "--state-dir", to_valid_utf8(config.state_dir.string()),
                                "--ice-addr",  config.ice_addr,
                                "--signal",    config.signal_url};
  if (config.view_only) args.emplace_back("--view-only");
  return args;
}

std::optional<std::filesystem::path> find_link_host() {
  const auto self = win::get_module_file_name();
  if (!self || !self->has_parent_path()) return std::nullopt;
  for (const char* name : {"mw-link-host.exe", "mw-link-host"}) {
    const auto candidate = self->parent_path() / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::string_view share_failure_word(ShareFailure failure) {
  return kFailures[std::min<std::size_t>(static_cast<std::size_t>(failure), std::size(kFailures) - 1)].word;
}

std::string_view share_failure_text(ShareFailure failure, bool chinese) {
  const auto& f = kFailures[std::min<std::size_t>(static_cast<std::size_t>(failure), std::size(kFailures) - 1)];
  return chinese ? f.chinese : f.english;
}

// ---- views ------------------------------------------------------------------------------------

std::unique_ptr<LinkShare> new_link_share(LinkShareServices services) {
  return std::make_unique<LinkShare>(std::move(services));
}

std::string share_status_text(const LinkShare& share, bool chinese) {
  LinkShareState state;
  {
    std::lock_guard lock(share.mutex_);
    state = share.state_;
  }
  const auto pick = [&](std::string_view en, std::string_view zh) { return std::string(chinese ? zh : en); };
  return std::visit(
      [&](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, share_state::Idle>) return pick("Share this PC…", "共享这台电脑…");
        else if constexpr (std::is_same_v<S, share_state::Preparing>) return pick("Preparing to share…", "正在准备共享…");
        else if constexpr (std::is_same_v<S, share_state::WaitingForPicture>)
          return pick("Waiting for the picture…", "等待画面…");
        else if constexpr (std::is_same_v<S, share_state::Sharing>)
          return fmt::format("{} · {} {} · {}", pick("Sharing", "共享中"), pick("code", "码"), s.code, pick("Stop", "停止"));
        else return std::string(share_failure_text(s.reason, chinese));
      },
      state);
}

bool share_is_active(const LinkShare& share) {
  std::lock_guard lock(share.mutex_);
  return is_active(share.state_);
}

std::vector<ViewerEntry> viewers_snapshot(const LinkShare& share) {
  std::lock_guard lock(share.mutex_);
  return share.viewers_;
}

std::string current_quality(const LinkShare& share) {
  std::lock_guard lock(share.mutex_);
  return share.quality_;
}

ShareCodeState current_share_link(const LinkShare& share) {
  std::lock_guard lock(share.mutex_);
  if (const auto* s = std::get_if<share_state::Sharing>(&share.state_))
    return Sharing{s->code, share_link_for_code(share.page_url_, share.state_)};
  if (is_active(share.state_)) return Sharing{};
  return NotSharing{};
}

std::optional<std::string> share_link_for_code(std::string_view page_url, const LinkShareState& state) {
  const auto* s = std::get_if<share_state::Sharing>(&state);
  if (!s) return std::nullopt;
  // Only the end is trimmed: the page address itself is taken as configured.
  const std::string_view trimmed = trim_white_space(page_url);
  const std::string_view base = page_url.substr(0, trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() - page_url.data()) + trimmed.size());
  return fmt::format("{}?code={}", base, trim_white_space(s->code));
}

// ---- lifecycle --------------------------------------------------------------------------------

void LinkShare::record_share_failure(ShareFailure reason) {
  services_.output.err(fmt::format("[link] failed reason={} — {}", share_failure_word(reason),
                                   share_failure_text(reason, chinese_ui())));
  set_state(share_state::Failed{reason});
}

void LinkShare::end_run(bool announce) {
  std::optional<LinkBridge> bridge;
  std::optional<Sender<HostLineMessage>> input;
  std::optional<Sender<CaptureCommand>> capture;
  std::optional<Sender<bool>> focus;
  std::optional<Sender<LinkAudioCommand>> audio;
  {
    std::lock_guard lock(mutex_);
    run_ = 0;
    secret_.clear();
    bridge = std::exchange(bridge_, std::nullopt);
    input = std::exchange(input_queue_, std::nullopt);
    capture = std::exchange(capture_queue_, std::nullopt);
    focus = std::exchange(focus_queue_, std::nullopt);
    audio = std::exchange(audio_queue_, std::nullopt);
  }
  if (bridge) close_bridge(*bridge);
  if (input) (void)input->send(HostLineMessage{HostLineStop{}});
  if (capture) send_capture_stop(*capture);
  if (focus) (void)focus->send(true);
  if (audio) (void)audio->send(link_audio_command::Shutdown{});
  bridge.reset();
  input.reset();
  capture.reset();
  focus.reset();
  audio.reset();
  {
    std::lock_guard lock(host_mutex_);
    if (host_) {
      if (announce) services_.output.err(fmt::format("[link] killing host pid={}", host_->pid()));
      host_.reset();  // terminates, closes its input and waits for its end
    }
  }
  // Each thread has had its stop message, and the host's end closed its output: none of them
  // waits for anything any more.
  threads_.stop_and_join();
}

void stop_link_share(LinkShare& share, std::optional<ShareFailure> reason) {
  if (share.busy_.exchange(true)) return;
  share.end_run(true);
  share.reset_run_fields();
  if (reason) {
    share.record_share_failure(*reason);
  } else {
    share.services_.output.err("[link] stopped by the user");
    share.set_state(share_state::Idle{});
  }
  share.busy_.store(false);
}

void shut_down_link_share(LinkShare& share) {
  const bool has_host = [&] {
    std::lock_guard lock(share.host_mutex_);
    return share.host_.has_value();
  }();
  // A host that never got a bridge would otherwise hold its ports for ever.
  if (has_host || share_is_active(share)) stop_link_share(share, std::nullopt);
  share.threads_.stop_and_join();
}

void LinkShare::publish_app_list(bool force) {
  if (!share_is_active(*this)) return;
  std::vector<AppEntry> apps;
  if (services_.list_app_windows)
    for (auto& e : services_.list_app_windows()) apps.push_back(AppEntry{e.app_id, e.name, e.is_active});
  std::optional<std::pair<std::string, std::string>> front;
  for (const auto& a : apps)
    if (a.active) {
      front.emplace(a.id, a.name);
      break;
    }
  bool changed = false;
  std::optional<LinkBridge> bridge;
  {
    std::lock_guard lock(mutex_);
    if (apps_ == apps && !force) return;
    apps_ = apps;
    if (front && foreground_ != front) changed = true;
    foreground_ = front;
    bridge = bridge_;
  }
  services_.output.err(fmt::format("[link] {} app(s) for the picker (frontmost: {})", apps.size(),
                                   front ? front->second : std::string("-")));
  if (bridge) {
    send_link_line(*bridge, apps_line(apps));
    if (changed) send_link_line(*bridge, foreground_line(*front));
  }
}

ShareFailure LinkShare::classify_host_exit() {
  std::string joined;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < host_lines_.size(); ++i) {
      if (i) joined.push_back('\n');
      joined += host_lines_[i];
    }
  }
  const std::string text = to_lower(joined);
  services_.output.err("[link] the host exited");
  constexpr std::pair<std::string_view, ShareFailure> kSigns[] = {
      {"address already in use", ShareFailure::PortBusy}, {"cannot listen", ShareFailure::PortBusy},
      {"cannot serve the page", ShareFailure::PortBusy},  {"cannot reach", ShareFailure::Signalling},
      {"websocket", ShareFailure::Signalling},            {"connection refused", ShareFailure::Signalling},
  };
  for (const auto& [sign, failure] : kSigns)
    if (text.find(sign) != std::string::npos) return failure;
  return ShareFailure::Start;
}

void tick_link_share(LinkShare& share) {
  bool ended = false;
  {
    std::lock_guard lock(share.host_mutex_);
    if (share.host_) {
      if (share.host_->running()) {
        if (share.poll_count_.fetch_add(1) % 2 == 1)
          (void)share.host_->write_line(link_lines::write_control_command({link_lines::ControlCommand::Kind::List}));
      } else {
        ended = true;
      }
    }
  }
  if (ended) {
    const ShareFailure reason = share.classify_host_exit();
    stop_link_share(share, reason);
    return;
  }
  std::optional<ShareFailure> reason;
  std::int64_t elapsed = 0;
  {
    std::lock_guard lock(share.mutex_);
    elapsed = std::max<std::int64_t>(0, now_ms() - share.state_since_ms_);
    if (std::holds_alternative<share_state::Preparing>(share.state_) && elapsed / 1000 > 7)
      reason = ShareFailure::NoPicture;
    else if (std::holds_alternative<share_state::WaitingForPicture>(share.state_) && elapsed / 1000 > 14)
      reason = ShareFailure::Signalling;
  }
  if (reason) {
    const auto ms = static_cast<std::uint64_t>(elapsed);
    share.services_.output.err(fmt::format("[link] waiting timed out after {}: {}",
                                           duration_text(ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000),
                                           share_failure_word(*reason)));
    stop_link_share(share, reason);
  } else {
    share.publish_app_list(false);
  }
}

bool write_host_control_line(LinkShare& share, std::string_view line) {
  std::lock_guard lock(share.host_mutex_);
  return share.host_ && share.host_->write_line(line);
}

void start_link_share(LinkShare& share) {
  if (share_is_active(share)) {
    stop_link_share(share, std::nullopt);
    return;
  }
  if (share.busy_.exchange(true)) return;
  const auto& s = share.services_;
  const LinkConfig config = link_config_from_environment(
      s.environment ? s.environment : [](std::string_view n) { return win::get_environment_variable(n); },
      s.local_ipv4_addresses ? s.local_ipv4_addresses() : std::vector<std::string>{});
  {
    std::lock_guard lock(share.mutex_);
    share.config_ = clone_link_config(config);
  }
  const auto finish = [&] { share.busy_.store(false); };
  const auto program = s.find_link_host ? s.find_link_host() : find_link_host();
  if (!program) {
    s.output.err("[link] mw-link-host is not beside this executable");
    share.record_share_failure(ShareFailure::MissingHost);
    return finish();
  }
  if (trim_white_space(config.ice_addr).empty()) {
    s.output.err("[link] cannot share: no-network");
    share.record_share_failure(ShareFailure::NoNetwork);
    return finish();
  }
  // A previous host (one whose bridge failed) ends before the new one starts, so that its ports
  // are free; so do its output readers and whatever thread ended the previous run itself.
  share.end_run(false);
  share.reset_run_fields();
  {
    std::lock_guard lock(share.mutex_);
    share.host_lines_.clear();
    share.page_url_ = config.page_url;
    share.state_ = share_state::Preparing{};
    share.state_since_ms_ = now_ms();
  }
  s.output.err(fmt::format("[link] starting signal={} app-port={} ice={}", config.signal_url, config.app_port,
                           config.ice_addr));
  if (config.state_dir.empty()) {
    s.output.err("[link] could not start the host: APPDATA names no folder for its identity");
    share.record_share_failure(ShareFailure::Start);
    return finish();
  }
  // The host keeps its identity key here: only this user may read it. A failure is the host's
  // to report.
  {
    std::error_code ec;
    if (config.state_dir.has_parent_path()) std::filesystem::create_directories(config.state_dir.parent_path(), ec);
    const win::SecurityAttributes owner_only{.owner_only = true};
    (void)win::create_directory(config.state_dir, &owner_only);
  }
  std::string secret = new_app_secret();
  auto started = start_host_process(*program, link_host_args(config), secret);
  if (!started) {
    s.output.err(fmt::format("[link] could not start the host: {}", started.error()));
    share.record_share_failure(ShareFailure::Start);
    return finish();
  }
  const std::uint32_t pid = started->process.pid();
  // The run, its secret and its host are in place before the first line is read: the host's
  // "no code yet" opens the bridge with this secret.
  {
    std::lock_guard lock(share.mutex_);
    share.run_ = ++share.runs_started_;
    share.secret_ = std::move(secret);
  }
  {
    std::lock_guard lock(share.host_mutex_);
    share.host_.emplace(std::move(started->process));
  }
  for (int k = 0; k < 2; ++k) {
    const win::HANDLE stream = k == 0 ? started->stdout_read : started->stderr_read;
    const bool running = share.threads_.start(k == 0 ? "link-host-0" : "link-host-1", [&share, stream](std::stop_token stop) {
      host_output_reader_thread(stop, stream, [&](std::string_view line) { handle_host_line(share, line); });
    });
    if (!running) (void)win::close_handle(stream);
  }
  s.output.err(fmt::format("[link] host pid={}", pid));
  finish();
}

// ---- the host's status lines ------------------------------------------------------------------

void handle_host_line(LinkShare& share, std::string_view line) {
  const auto& out = share.services_.output;
  const HostOutputLine reading = read_host_output_line(line);

  if (const auto* viewers = std::get_if<host_output::Viewers>(&reading)) {
    bool changed = false;
    std::optional<Sender<LinkAudioCommand>> audio;
    {
      std::lock_guard lock(share.mutex_);
      changed = share.viewer_count_ != viewers->count;
      share.viewer_count_ = viewers->count;
      share.viewers_ = viewer_entries(*viewers);
      audio = share.audio_queue_;
    }
    if (changed) out.err(fmt::format("[link] {} viewer(s) attached", viewers->count));
    if (audio) (void)audio->send(link_audio_command::Viewers{viewers->count});
    return;
  }
  if (const auto* quality = std::get_if<host_output::Quality>(&reading)) {
    std::lock_guard lock(share.mutex_);
    share.quality_ = link_lines::tier_word(quality->tier);
    return;
  }

  {
    std::lock_guard lock(share.mutex_);
    keep_host_line(share.host_lines_, line);
  }

  if (const auto* code = std::get_if<host_output::Code>(&reading)) {
    std::string link;
    {
      std::lock_guard lock(share.mutex_);
      share.state_ = share_state::Sharing{code->code};
      link = share_link_for_code(share.page_url_, share.state_).value_or("");
      share.state_since_ms_ = now_ms();
    }
    out.err(fmt::format("[link] sharing code={} link={}", code->code, link));
  } else if (std::holds_alternative<host_output::NoCodeYet>(reading)) {
    share.open_link_bridge();
  } else if (std::holds_alternative<host_output::AppSending>(reading)) {
    out.err("[link] the host has the picture; asking for a code");
    share.publish_app_list(true);
    if (const auto bridge = share.current_bridge()) share.start_focus_thread(*bridge);
  } else if (std::holds_alternative<host_output::Retired>(reading)) {
    out.err("[link] the room was retired");
  }
}

void LinkShare::start_focus_thread(const LinkBridge& bridge) {
  auto [sender, receiver] = unbounded_channel<bool>();
  {
    std::lock_guard lock(mutex_);
    if (focus_queue_ || !bridge_) return;
    focus_queue_ = std::move(sender);
  }
  (void)threads_.start("link-focus", [receiver = std::move(receiver), bridge, focused = services_.focused_text_input_state,
                                      output = services_.output](std::stop_token) mutable {
    link_focus_thread(std::move(receiver), std::move(bridge), std::move(focused), std::move(output));
  });
}

void on_bridge_closed(LinkShare& share) {
  const bool live = share_is_active(share);
  share.services_.output.err(fmt::format("[link] the bridge socket ended (live={})", live));
  if (!live) return;
  bool running = false;
  {
    std::lock_guard lock(share.host_mutex_);
    running = share.host_ && share.host_->running();
  }
  if (running) stop_link_share(share, ShareFailure::Connection);
}

// ---- host output ------------------------------------------------------------------------------

// The pipe is looked at every few milliseconds rather than read in a blocking call, so that a
// stop is never held up by a pipe that some leftover child of the host keeps open.
void host_output_reader_thread(std::stop_token stop, win::HANDLE stream,
                               const std::function<void(std::string_view)>& handler) {
  constexpr std::chrono::milliseconds kIdle{20};
  std::vector<char> buffer(8192);
  std::string carry;
  while (!stop.stop_requested()) {
    win::DWORD available = 0;
    if (!win::peek_named_pipe(stream, nullptr, 0, nullptr, &available, nullptr)) break;  // drained and ended
    if (available == 0) {
      (void)wait_or_stop(stop, kIdle);
      continue;
    }
    win::DWORD got = 0;
    const auto want = static_cast<win::DWORD>(std::min<std::size_t>(available, buffer.size()));
    if (!win::read_file(stream, buffer.data(), want, &got) || got == 0) break;
    for (std::size_t at = 0; at < got; at += 1024) {
      const std::string_view piece(buffer.data() + at, std::min<std::size_t>(1024, got - at));
      for (const auto& line : split_lines(carry, piece)) handler(line);
    }
  }
  (void)win::close_handle(stream);
}

}  // namespace mw::app
