// The update check: when to look, what to tell the user, and when to install.
#include "features/update.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "mw/app/app_context.hpp"
#include "mw/app/language.hpp"
#include "mw/app/log_file.hpp"
#include "mw/app/output.hpp"
#include "mw/base/clock.hpp"
#include "mw/base/files.hpp"
#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"
#include "mw/win/clock.hpp"
#include "mw/win/desktop.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/message_box.hpp"
#include "mw/win/process.hpp"
#include "mw/win/windowing.hpp"

namespace mw::app::update {
namespace {

constexpr win::UINT kSettingsRefresh = 0x8001;  // WM_APP+1

std::mutex g_status_lock;
std::string g_status_text;

std::mutex g_network_lock;
std::optional<net::NetworkHandle> g_network;

enum class Outcome { UpToDate, Skipped, CheckFailed, VerificationFailed, InstallerNotStarted };

std::string outcome_text(Outcome o) {
  switch (o) {
    case Outcome::UpToDate: return std::string(pick_text("Myrtlewave is up to date.", "已经是最新版本。"));
    case Outcome::Skipped: return std::string(pick_text("Update skipped.", "已跳过这次更新。"));
    case Outcome::CheckFailed:
      return std::string(pick_text("The update check failed — see the log.", "检查更新失败（详情见日志）。"));
    case Outcome::VerificationFailed:
      return std::string(pick_text("The update failed verification and was discarded — see the log.",
                                   "更新包校验失败，已放弃（详情见日志）。"));
    case Outcome::InstallerNotStarted:
    default:
      return std::string(pick_text("The installer could not be started — see the log.", "安装没能启动（详情见日志）。"));
  }
}

void report(const CheckServices& s, Outcome o) {
  const std::string text = outcome_text(o);
  s.notice(text);
  {
    std::lock_guard guard(g_status_lock);
    g_status_text = text;
  }
  s.refresh_settings();
}

std::uint64_t file_time_micros() {
  win::FILETIME ft{};
  win::get_system_time_precise_as_file_time(&ft);
  const std::uint64_t ticks = (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  constexpr std::uint64_t kUnixEpochTicks = 116'444'736'000'000'000ull;  // 1970 in 100 ns since 1601
  return ticks < kUnixEpochTicks ? 0 : (ticks - kUnixEpochTicks) / 10;
}

// A MYRTLEWAVE_TEST_* wait in milliseconds (test builds only), else the product's.
std::chrono::milliseconds test_wait(const char* name, std::chrono::milliseconds fallback) {
  auto v = win::get_environment_variable(name);
  if (!v) return fallback;
  std::uint64_t ms = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), ms);
  if (ec != std::errc() || end != v->data() + v->size()) return fallback;
  return std::chrono::milliseconds(ms);
}

bool phone_busy() {
  bool live = false;
  {
    std::lock_guard guard(g_network_lock);
    if (g_network) live = std::holds_alternative<net::status::Live>(*g_network->status.borrow());
  }
  if (live || recording_active.load(std::memory_order_relaxed)) return true;
  const std::uint64_t input = last_phone_input_micros.load(std::memory_order_relaxed);
  const std::uint64_t now = file_time_micros();
  return input != 0 && (now > input ? now - input : 0) < kInputQuietMicros;
}

}  // namespace

UpdateBuild release_build() {
  UpdateBuild b;
  // The maker's release key; its private half never enters the repository.
  b.key = {0x38, 0x94, 0x1a, 0x9e, 0xe3, 0x30, 0x2b, 0x1e, 0x8e, 0x86, 0x3f, 0x2a, 0x8b, 0xe0, 0x01, 0x91,
           0x86, 0x7e, 0xa2, 0x58, 0x11, 0xa7, 0x49, 0xcb, 0x66, 0x19, 0xe7, 0xf3, 0xc3, 0x9b, 0x7a, 0x66};
  b.manifest_url = "https://updates.myrtlewave.app/downloads/windows/manifest.json";
  return b;
}

std::string update_status_text() {
  std::lock_guard guard(g_status_lock);
  return g_status_text;
}

void store_network(const net::NetworkHandle& network) {
  std::lock_guard guard(g_network_lock);
  if (!g_network) g_network = network;
}

std::optional<net::NetworkHandle> stored_network() {
  std::lock_guard guard(g_network_lock);
  return g_network;
}

CheckServices system_check_services() {
  const UpdateBuild& build = update_build();
  CheckServices s;
  s.key = build.key;
  s.manifest_url = build.manifest_url;
  FetchOptions fetch;
  if (build.reads_test_variables) {
    s.waits.first_wait = test_wait("MYRTLEWAVE_TEST_FIRST_WAIT_MS", s.waits.first_wait);
    s.waits.interval = test_wait("MYRTLEWAVE_TEST_INTERVAL_MS", s.waits.interval);
    s.waits.idle_poll = test_wait("MYRTLEWAVE_TEST_IDLE_POLL_MS", s.waits.idle_poll);
    s.waits.quiet_needed = test_wait("MYRTLEWAVE_TEST_QUIET_MS", s.waits.quiet_needed);
    s.waits.fetch_timeout = test_wait("MYRTLEWAVE_TEST_FETCH_TIMEOUT_MS", s.waits.fetch_timeout);
    if (auto ca = win::get_environment_variable("MYRTLEWAVE_TEST_CA_FILE")) fetch.ca_file = *ca;
  }
  fetch.timeout = s.waits.fetch_timeout;
  s.fetch = [fetch](std::string_view url) { return fetch_url(url, fetch); };
  s.sleep = [](std::chrono::milliseconds ms) {
    // Sleep takes 32 bits of milliseconds; the 6-hour interval fits.
    win::sleep(static_cast<win::DWORD>(ms.count()));
  };
  s.unix_micros = file_time_micros;
  s.monotonic_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(mw::Clock::now().time_since_epoch()).count();
  };
  s.busy = phone_busy;
  s.ask_yes_no = [](const std::string& text, const std::string& caption) {
    return win::message_box(nullptr, utf8_to_utf16_lossy(text), utf8_to_utf16_lossy(caption),
                            win::mb_yesno | win::mb_iconinformation) == win::idyes;
  };
  s.notice = [](const std::string& text) { queue_notice(text); };
  s.refresh_settings = [] {
    if (win::HWND settings = win::find_window(u"MyrtlewaveSettings", nullptr))
      (void)win::post_message(settings, kSettingsRefresh, 0, 0);
  };
  s.run_script = run_finish_update_script;
  s.exit_process = [](int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    win::exit_process(static_cast<win::UINT>(code));
  };
  s.err = err_line;
  s.folder = update_dir();
  return s;
}

void check_once(bool interactive, const CheckServices& s) {
  auto failed = [&](const std::string& reason) {
    s.err(fmt::format("[update] check failed: {}", reason));
    if (interactive) report(s, Outcome::CheckFailed);
  };
  auto feed = s.fetch(s.manifest_url);
  if (!feed) return failed(feed.error());
  auto manifest = parse_manifest(std::string_view(reinterpret_cast<const char*>(feed->data()), feed->size()));
  if (!manifest) return failed(fmt::format("the feed is not a manifest: {}", manifest.error()));
  const std::string version(trim_white_space(manifest->version));
  if (version.empty()) return failed("the feed names no version");
  for (const auto& [name, url] : {std::pair{"msi", &manifest->msi}, std::pair{"sig", &manifest->sig}})
    if (!url_allowed(*url))
      return failed(fmt::format("the feed's {} URL is neither https nor loopback: {}", name, escape_for_log(*url)));
  if (!is_newer(version, kProductVersion)) {
    if (interactive) report(s, Outcome::UpToDate);
    return;
  }
  if (!s.folder) return failed(s.folder.error());
  const std::filesystem::path& folder = *s.folder;

  // Log lines carry the feed's texts escaped; the message box shows them as they came.
  const std::string offered = escape_for_log(manifest->version);
  auto availability = [&](std::string_view shown) {
    return fmt::format(fmt::runtime(pick_text("Version {} is available (you have {}).", "有可用的新版本 {}（当前 {}）。")),
                       shown, kProductVersion);
  };
  s.err(fmt::format("[update] {} {}", availability(offered), escape_for_log(manifest->notes.value_or(""))));
  const auto now = [&] {
    return std::chrono::system_clock::time_point(std::chrono::microseconds(s.unix_micros()));
  };

  if (interactive) {
    std::string text = availability(manifest->version) + "\n\n";
    if (manifest->notes) text += *manifest->notes + "\n\n";
    text += pick_text("Install now?", "现在安装？");
    if (!s.ask_yes_no(text, std::string(pick_text("Myrtlewave update", "Myrtlewave 更新")))) return report(s, Outcome::Skipped);
    auto staged = download_and_verify_update(*manifest, folder, s.key, s.fetch);
    if (!staged) {
      s.err(fmt::format("[update] {}", staged.error()));
      return report(s, Outcome::VerificationFailed);
    }
    std::lock_guard launch(install_lock());
    auto script = s.run_script(*staged);
    if (!script) {
      s.err(fmt::format("[update] {}", script.error()));
      return report(s, Outcome::InstallerNotStarted);
    }
    record_update_attempt(folder, version, now());
    s.err("[update] installer started; the app will come back when it finishes");
    s.exit_process(0);
    return;
  }

  const std::uint64_t now_seconds = s.unix_micros() / 1'000'000;
  if (auto memory = read_file(folder / "last-attempt.txt"); memory && is_valid_utf8(*memory) &&
                                                              attempted_recently(*memory, version, now_seconds)) {
    s.err(fmt::format("[update] {} was offered in the last 24 h and this build is still {}; not asking again yet",
                      offered, kProductVersion));
    return;
  }
  auto staged = download_and_verify_update(*manifest, folder, s.key, s.fetch);
  if (!staged) {
    s.err(fmt::format("[update] silent install: staging failed: {}", staged.error()));
    return;
  }
  std::int64_t quiet_since = s.monotonic_ms();
  for (;;) {
    s.sleep(s.waits.idle_poll);
    if (s.busy()) {
      quiet_since = s.monotonic_ms();
    } else if (s.monotonic_ms() - quiet_since >= s.waits.quiet_needed.count()) {
      break;
    }
  }
  s.err(fmt::format("[update] installing {} silently (the machine has been idle)", offered));
  std::lock_guard launch(install_lock());
  // Remembered before the script starts, so that a launch that fails is remembered too.
  record_update_attempt(folder, version, now());
  auto script = s.run_script(*staged);
  if (!script) {
    s.err(fmt::format("[update] silent install could not start: {}", script.error()));
    return;
  }
  s.exit_process(0);
}

void check_for_update(bool interactive, const CheckServices& s) {
  if (!interactive) s.sleep(s.waits.first_wait);
  for (;;) {
    check_once(interactive, s);
    if (interactive) return;
    s.sleep(s.waits.interval);
  }
}

void spawn_update_check(bool interactive) {
  std::thread([interactive] { run_guarded([&] { check_for_update(interactive, system_check_services()); }); }).detach();
}

}  // namespace mw::app::update
