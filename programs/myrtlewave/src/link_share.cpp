#include "link_share.hpp"

#include <charconv>
#include <cmath>
#include <thread>

#include <pthread.h>

#include <fmt/format.h>

#include "mw/app/language.hpp"
#include "mw/base/json.hpp"
#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"
#include "mw/win/clock.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/process.hpp"

namespace mw::app {
namespace {

std::int64_t now_ms() { return win::stand_in_monotonic_ms(); }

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

void set_state(LinkShare& share, LinkShareState state) {
  std::lock_guard lock(share.state_mutex);
  share.state = std::move(state);
  share.state_since_ms = now_ms();
}

void reset_run_fields(LinkShare& share) {
  {
    std::lock_guard lock(share.apps_mutex);
    share.apps.reset();
  }
  {
    std::lock_guard lock(share.foreground_mutex);
    share.foreground.reset();
  }
  {
    std::lock_guard lock(share.viewers_mutex);
    share.viewer_count = 0;
    share.viewers.clear();
    share.quality = "auto";
  }
  share.poll_count.store(0);
}

std::string apps_line(const std::vector<AppEntry>& apps) {
  json::Writer w;
  w.begin_object();
  w.key("apps");
  w.begin_array();
  for (const auto& a : apps) {
    w.begin_object();
    w.key("active");
    w.boolean(a.active);
    w.key("id");
    w.string(a.id);
    w.key("name");
    w.string(a.name);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return std::move(w).text();
}

std::string foreground_line(const std::pair<std::string, std::string>& fg) {
  json::Writer w;
  w.begin_object();
  w.key("foreground");
  w.begin_object();
  w.key("id");
  w.string(fg.first);
  w.key("name");
  w.string(fg.second);
  w.end_object();
  w.end_object();
  return std::move(w).text();
}

std::optional<LinkBridge> bridge_of(LinkShare& share) {
  std::lock_guard lock(share.bridge_mutex);
  return share.bridge;
}

// Tells the focus thread to end and waits for it (at most one focus query): its output goes to
// whoever owns the share, which may be gone soon after.
void end_focus_thread(LinkShare& share) {
  std::optional<Sender<bool>> queue;
  std::thread thread;
  {
    std::lock_guard lock(share.focus_mutex);
    queue = std::exchange(share.focus_queue, std::nullopt);
    thread = std::move(share.focus_thread);
  }
  if (queue) (void)queue->send(true);
  queue.reset();
  if (thread.joinable()) thread.join();
}

}  // namespace

LinkShare::~LinkShare() { end_focus_thread(*this); }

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

std::shared_ptr<LinkShare> new_link_share(LinkShareServices services) {
  auto share = std::make_shared<LinkShare>(std::move(services));
  share->config = default_link_config();
  share->page_url = share->config.page_url;
  share->state_since_ms = now_ms();
  return share;
}

std::string share_status_text(const LinkShare& share, bool chinese) {
  LinkShareState state;
  {
    std::lock_guard lock(share.state_mutex);
    state = share.state;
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
  std::lock_guard lock(share.state_mutex);
  return is_active(share.state);
}

std::vector<ViewerEntry> viewers_snapshot(const LinkShare& share) {
  std::lock_guard lock(share.viewers_mutex);
  return share.viewers;
}

std::string current_quality(const LinkShare& share) {
  std::lock_guard lock(share.viewers_mutex);
  return share.quality;
}

ShareCodeState current_share_link(const LinkShare& share) {
  std::lock_guard lock(share.state_mutex);
  if (const auto* s = std::get_if<share_state::Sharing>(&share.state))
    return Sharing{s->code, share_link_for_code(share.page_url, share.state)};
  if (is_active(share.state)) return Sharing{};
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

void record_share_failure(LinkShare& share, ShareFailure reason) {
  share.services.output.err(fmt::format("[link] failed reason={} — {}", share_failure_word(reason),
                                        share_failure_text(reason, chinese_ui())));
  set_state(share, share_state::Failed{reason});
}

void stop_link_share(LinkShare& share, std::optional<ShareFailure> reason) {
  if (share.busy.exchange(true)) return;
  if (auto bridge = [&] {
        std::lock_guard lock(share.bridge_mutex);
        return std::exchange(share.bridge, std::nullopt);
      }())
    close_bridge(*bridge);
  if (auto q = [&] {
        std::lock_guard lock(share.input_mutex);
        return std::exchange(share.input_queue, std::nullopt);
      }())
    (void)q->send(HostLineMessage{HostLineStop{}});
  if (auto q = [&] {
        std::lock_guard lock(share.capture_mutex);
        return std::exchange(share.capture_queue, std::nullopt);
      }())
    send_capture_stop(*q);
  end_focus_thread(share);
  if (auto feed = [&] {
        std::lock_guard lock(share.audio_mutex);
        return std::exchange(share.audio, std::nullopt);
      }())
    if (feed->stop) feed->stop();
  {
    std::lock_guard lock(share.host_mutex);
    if (share.host) {
      share.services.output.err(fmt::format("[link] killing host pid={}", share.host->pid()));
      share.host.reset();  // terminates, closes its input and waits for its end
      share.secret.clear();
    }
  }
  reset_run_fields(share);
  if (reason) {
    record_share_failure(share, *reason);
  } else {
    share.services.output.err("[link] stopped by the user");
    set_state(share, share_state::Idle{});
  }
  share.busy.store(false);
}

void publish_app_list(LinkShare& share, bool force) {
  if (!share_is_active(share)) return;
  std::vector<AppEntry> apps;
  if (share.services.list_app_windows)
    for (auto& e : share.services.list_app_windows()) apps.push_back(AppEntry{e.app_id, e.name, e.is_active});
  {
    std::lock_guard lock(share.apps_mutex);
    if (share.apps == apps && !force) return;
    share.apps = apps;
  }
  std::optional<std::pair<std::string, std::string>> front;
  for (const auto& a : apps)
    if (a.active) {
      front.emplace(a.id, a.name);
      break;
    }
  bool changed = false;
  {
    std::lock_guard lock(share.foreground_mutex);
    if (front && share.foreground != front) changed = true;
    share.foreground = front;
  }
  share.services.output.err(fmt::format("[link] {} app(s) for the picker (frontmost: {})", apps.size(),
                                        front ? front->second : std::string("-")));
  if (auto bridge = bridge_of(share)) {
    send_link_line(*bridge, apps_line(apps));
    if (changed) send_link_line(*bridge, foreground_line(*front));
  }
}

ShareFailure classify_host_exit(LinkShare& share) {
  std::string joined;
  {
    std::lock_guard lock(share.lines_mutex);
    for (std::size_t i = 0; i < share.host_lines.size(); ++i) {
      if (i) joined.push_back('\n');
      joined += share.host_lines[i];
    }
  }
  const std::string text = to_lower(joined);
  share.services.output.err("[link] the host exited");
  constexpr std::pair<std::string_view, ShareFailure> kSigns[] = {
      {"address already in use", ShareFailure::PortBusy}, {"cannot listen", ShareFailure::PortBusy},
      {"cannot serve the page", ShareFailure::PortBusy},  {"cannot reach", ShareFailure::Signalling},
      {"websocket", ShareFailure::Signalling},            {"connection refused", ShareFailure::Signalling},
  };
  for (const auto& [sign, failure] : kSigns)
    if (text.find(sign) != std::string::npos) return failure;
  return ShareFailure::Start;
}

void tick_link_share(const std::shared_ptr<LinkShare>& share) {
  bool ended = false;
  {
    std::lock_guard lock(share->host_mutex);
    if (share->host) {
      if (share->host->running()) {
        if (share->poll_count.fetch_add(1) % 2 == 1) (void)share->host->write_line("list");
      } else {
        ended = true;
      }
    }
  }
  if (ended) {
    const ShareFailure reason = classify_host_exit(*share);
    stop_link_share(*share, reason);
    return;
  }
  std::optional<ShareFailure> reason;
  std::int64_t elapsed = 0;
  {
    std::lock_guard lock(share->state_mutex);
    elapsed = std::max<std::int64_t>(0, now_ms() - share->state_since_ms);
    if (std::holds_alternative<share_state::Preparing>(share->state) && elapsed / 1000 > 7)
      reason = ShareFailure::NoPicture;
    else if (std::holds_alternative<share_state::WaitingForPicture>(share->state) && elapsed / 1000 > 14)
      reason = ShareFailure::Signalling;
  }
  if (reason) {
    const auto ms = static_cast<std::uint64_t>(elapsed);
    share->services.output.err(fmt::format("[link] waiting timed out after {}: {}",
                                           duration_text(ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000),
                                           share_failure_word(*reason)));
    stop_link_share(*share, reason);
  } else {
    publish_app_list(*share, false);
  }
}

bool write_host_control_line(LinkShare& share, std::string_view line) {
  std::lock_guard lock(share.host_mutex);
  return share.host && share.host->write_line(line);
}

void start_link_share(const std::shared_ptr<LinkShare>& share) {
  if (share_is_active(*share)) {
    stop_link_share(*share, std::nullopt);
    return;
  }
  if (share->busy.exchange(true)) return;
  const auto& s = share->services;
  const LinkConfig config = link_config_from_environment(
      s.environment ? s.environment : [](std::string_view n) { return win::get_environment_variable(n); },
      s.local_ipv4_addresses ? s.local_ipv4_addresses() : std::vector<std::string>{});
  {
    std::lock_guard lock(share->config_mutex);
    share->config = clone_link_config(config);
  }
  const auto finish = [&] { share->busy.store(false); };
  const auto program = s.find_link_host ? s.find_link_host() : find_link_host();
  if (!program) {
    s.output.err("[link] mw-link-host is not beside this executable");
    record_share_failure(*share, ShareFailure::MissingHost);
    return finish();
  }
  if (trim_white_space(config.ice_addr).empty()) {
    s.output.err("[link] cannot share: no-network");
    record_share_failure(*share, ShareFailure::NoNetwork);
    return finish();
  }
  {
    std::lock_guard lock(share->lines_mutex);
    share->host_lines.clear();
  }
  reset_run_fields(*share);
  {
    std::lock_guard lock(share->state_mutex);
    share->page_url = config.page_url;
    share->state = share_state::Preparing{};
    share->state_since_ms = now_ms();
  }
  s.output.err(fmt::format("[link] starting signal={} app-port={} ice={}", config.signal_url, config.app_port,
                           config.ice_addr));
  if (config.state_dir.empty()) {
    s.output.err("[link] could not start the host: APPDATA names no folder for its identity");
    record_share_failure(*share, ShareFailure::Start);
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
    record_share_failure(*share, ShareFailure::Start);
    return finish();
  }
  for (int k = 0; k < 2; ++k) {
    const win::HANDLE stream = k == 0 ? started->stdout_read : started->stderr_read;
    try {
      std::thread([share, stream, name = fmt::format("link-host-{}", k)] {
        (void)pthread_setname_np(pthread_self(), name.c_str());
        host_output_reader_thread(stream, [&](std::string_view line) { handle_host_line(share, line); });
      }).detach();
    } catch (const std::system_error&) {
      (void)win::close_handle(stream);
    }
  }
  s.output.err(fmt::format("[link] host pid={}", started->process.pid()));
  {
    std::lock_guard lock(share->host_mutex);
    share->host.reset();  // a previous host (one whose bridge failed) ends here
    share->host.emplace(std::move(started->process));
    share->secret = std::move(secret);
  }
  finish();
}

// ---- the host's status lines ------------------------------------------------------------------

void handle_host_line(const std::shared_ptr<LinkShare>& share, std::string_view line) {
  const auto& out = share->services.output;
  const HostOutputLine reading = read_host_output_line(line);

  if (const auto* viewers = std::get_if<host_output::Viewers>(&reading)) {
    bool changed = false;
    {
      std::lock_guard lock(share->viewers_mutex);
      changed = share->viewer_count != viewers->count;
      share->viewer_count = viewers->count;
    }
    if (changed) out.err(fmt::format("[link] {} viewer(s) attached", viewers->count));
    {
      std::lock_guard lock(share->audio_mutex);
      if (share->audio && share->audio->viewers) share->audio->viewers(viewers->count);
    }
    std::lock_guard lock(share->viewers_mutex);
    share->viewers = viewers->list;
    return;
  }
  if (const auto* quality = std::get_if<host_output::Quality>(&reading)) {
    std::lock_guard lock(share->viewers_mutex);
    share->quality = quality->tier;
    return;
  }

  {
    std::lock_guard lock(share->lines_mutex);
    keep_host_line(share->host_lines, line);
  }

  if (const auto* code = std::get_if<host_output::Code>(&reading)) {
    std::string link;
    {
      std::lock_guard lock(share->state_mutex);
      share->state = share_state::Sharing{code->code};
      link = share_link_for_code(share->page_url, share->state).value_or("");
      share->state_since_ms = now_ms();
    }
    out.err(fmt::format("[link] sharing code={} link={}", code->code, link));
  } else if (std::holds_alternative<host_output::NoCodeYet>(reading)) {
    open_link_bridge(share);
  } else if (std::holds_alternative<host_output::AppSending>(reading)) {
    out.err("[link] the host has the picture; asking for a code");
    publish_app_list(*share, true);
    const auto bridge = bridge_of(*share);
    if (!bridge) return;
    std::lock_guard lock(share->focus_mutex);
    if (share->focus_queue) return;
    auto [sender, receiver] = unbounded_channel<bool>();
    try {
      share->focus_thread = std::thread([receiver = std::move(receiver), bridge = *bridge,
                                         focused = share->services.focused_text_input_state, output = out]() mutable {
        (void)pthread_setname_np(pthread_self(), "link-focus");
        link_focus_thread(std::move(receiver), std::move(bridge), std::move(focused), std::move(output));
      });
    } catch (const std::system_error&) {
    }
    share->focus_queue = std::move(sender);
  } else if (std::holds_alternative<host_output::Retired>(reading)) {
    out.err("[link] the room was retired");
  }
}

void on_bridge_closed(LinkShare& share) {
  const bool live = share_is_active(share);
  share.services.output.err(fmt::format("[link] the bridge socket ended (live={})", live));
  if (!live) return;
  bool running = false;
  {
    std::lock_guard lock(share.host_mutex);
    running = share.host && share.host->running();
  }
  if (running) stop_link_share(share, ShareFailure::Connection);
}

// ---- host output ------------------------------------------------------------------------------

void host_output_reader_thread(win::HANDLE stream, const std::function<void(std::string_view)>& handler) {
  std::vector<char> buffer(8192);
  std::string carry;
  for (;;) {
    win::DWORD got = 0;
    if (!win::read_file(stream, buffer.data(), static_cast<win::DWORD>(buffer.size()), &got) || got == 0) break;
    for (std::size_t at = 0; at < got; at += 1024) {
      const std::string_view piece(buffer.data() + at, std::min<std::size_t>(1024, got - at));
      for (const auto& line : split_lines(carry, piece)) handler(line);
    }
  }
  (void)win::close_handle(stream);
}

}  // namespace mw::app
