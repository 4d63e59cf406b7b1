// Signed updates: the check that asks the update server whether a newer build exists (in the
// background every 6 hours, installing silently once the PC is quiet, or on the user's request,
// asking first), and the mechanics it uses: the fetch, the Ed25519 check of the package against
// this build's key, the staged package, the attempt memory and the finish script that installs
// the package after the program has ended and starts it again.
//
// The key and the manifest address are constants of the build (UpdateBuild), handed over by
// the program's main() and never read from anywhere at run time. A test build adds its own key
// and loopback address, and only it reads the MYRTLEWAVE_TEST_* variables.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mw/net/network.hpp"
#include "update_feed.hpp"

namespace mw::app::update {

using UpdateKey = std::array<std::uint8_t, 32>;  // Ed25519 public key (RFC 8032 encoding)

struct UpdateBuild {
  UpdateKey key{};
  std::string manifest_url;
  // Test builds only: the CA file and shorter waits come from MYRTLEWAVE_TEST_* variables.
  bool reads_test_variables = false;
};
// The product's constants: the release key and the maker's manifest address.
UpdateBuild release_build();
// Set once by main() before anything else runs; later calls are ignored.
void set_update_build(UpdateBuild build);
const UpdateBuild& update_build();

// ---- mechanics ---------------------------------------------------------------------------------

struct Waits {
  std::chrono::milliseconds first_wait{20'000};
  std::chrono::milliseconds interval{21'600'000};
  std::chrono::milliseconds idle_poll{15'000};
  std::chrono::milliseconds quiet_needed{30'000};
  std::chrono::milliseconds fetch_timeout{30'000};
};
inline constexpr std::uint64_t kAttemptMemorySeconds = 86'400;
inline constexpr std::uint64_t kInputQuietMicros = 3'000'000;
inline constexpr std::size_t kFetchBodyLimit = 268'435'456;

struct FetchOptions {
  std::chrono::milliseconds timeout{30'000};
  std::optional<std::filesystem::path> ca_file;  // test builds only
  std::size_t body_limit = kFetchBodyLimit;
};
// One GET: the body (cut at the limit), or "{url}: {description}". Redirects are followed up to
// 5 times, each target passing url_allowed; any other 3xx and every status of 400 or above fail.
std::expected<std::vector<std::uint8_t>, std::string> fetch_url(std::string_view url, const FetchOptions& options);
using Fetch = std::function<std::expected<std::vector<std::uint8_t>, std::string>(std::string_view url)>;

// Strict Ed25519: a 64-byte signature whose S is below the group order, neither R nor the key
// of small order, over the whole package.
bool signature_valid(std::span<const std::uint8_t> package, std::span<const std::uint8_t> signature,
                     const UpdateKey& key);

// LOCALAPPDATA/Myrtlewave/update; without a usable LOCALAPPDATA, the error text: nothing is
// staged then, never into whatever the current folder is.
std::expected<std::filesystem::path, std::string> update_dir();

// Fetches package and signature, verifies, and only then writes "Myrtlewave-{version}.msi"
// (the trimmed version) into `folder`, atomically. Returns its path or the error text.
std::expected<std::filesystem::path, std::string> download_and_verify_update(const Manifest& manifest,
                                                                            const std::filesystem::path& folder,
                                                                            const UpdateKey& key, const Fetch& fetch);

// last-attempt.txt in `folder` (update_dir() without one, nothing when there is none):
// "{version} {unix seconds}\n", the version trimmed; failures are ignored.
void record_update_attempt(const std::filesystem::path& folder, std::string_view version,
                           std::chrono::system_clock::time_point when);
void record_update_attempt(std::string_view version, std::chrono::system_clock::time_point when);
// Whether the attempt memory's text names `version` launched less than 24 h before `now`.
bool attempted_recently(std::string_view memory, std::string_view version, std::uint64_t now_seconds);

// The fifteen lines of finish-update.cmd, CR LF each. A path holding a double quote or a
// control character is refused (the error names it); "%" in paths is doubled.
std::expected<std::string, std::string> finish_script(std::uint32_t pid, const std::filesystem::path& package,
                                                      const std::filesystem::path& log,
                                                      const std::filesystem::path& exe);
// Writes the script into update_dir() and starts "cmd.exe /d /v:off /c <script>" hidden,
// without waiting. Returns the script's path or the error text.
std::expected<std::filesystem::path, std::string> run_finish_update_script(const std::filesystem::path& package);

// Deletes every "*.msi" (any case) directly in update_dir(); the count.
std::size_t cleanup_staged_updates();

// Staging, the attempt memory and the launch of two checks never interleave (each takes it, and
// a check holds it across its launch).
std::recursive_mutex& install_lock();

// ---- the check --------------------------------------------------------------------------------

// The phone connection, stored once at start-up for the quiet-PC test (a live phone is busy).
void store_network(const net::NetworkHandle& network);
// The handle stored above; none before start-up stored it.
std::optional<net::NetworkHandle> stored_network();

// The latest interactive outcome, shown by the Settings window (empty until the first).
std::string update_status_text();

// Everything a check reaches outside itself, replaceable in tests.
struct CheckServices {
  UpdateKey key{};
  std::string manifest_url;
  Waits waits;
  Fetch fetch;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::uint64_t()> unix_micros;     // system time
  std::function<std::int64_t()> monotonic_ms;
  std::function<bool()> busy;                     // a live phone, a recording, recent phone input
  std::function<bool(const std::string& text, const std::string& caption)> ask_yes_no;
  std::function<void(const std::string&)> notice;  // a tray notice
  std::function<void()> refresh_settings;          // WM_SETTINGS_REFRESH to the Settings window
  std::function<std::expected<std::filesystem::path, std::string>(const std::filesystem::path&)> run_script;
  std::function<void(int)> exit_process;           // ends the process at once
  std::function<void(std::string_view)> err;       // one line on standard error
  std::expected<std::filesystem::path, std::string> folder;  // update_dir()
};
CheckServices system_check_services();

// One cycle of a check (without the first wait and the interval sleep). Returns only when the
// process did not end for an install.
void check_once(bool interactive, const CheckServices& services);
// The check of a thread: a background check loops for ever.
void check_for_update(bool interactive, const CheckServices& services);
// A detached thread running check_for_update with the system's services.
void spawn_update_check(bool interactive);

}  // namespace mw::app::update
