// The mechanics of an update: addresses, the fetch, the signature, the staged package, the
// attempt memory, the finish script and the clean-up at start.
#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

#include "features/update.hpp"
#include "mw/app/log_file.hpp"
#include "mw/base/files.hpp"
#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/format_message.hpp"
#include "mw/win/process.hpp"

namespace mw::app::update {
namespace {

std::once_flag g_build_once;
UpdateBuild& build_cell() {
  static UpdateBuild build = release_build();
  return build;
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

// The system's description of a Windows error code.
std::string system_text(win::DWORD code) {
  if (auto text = win::format_message_from_system(code)) return std::string(trim_white_space(utf16_to_utf8_lossy(*text)));
  return fmt::format("error {}", code);
}

// libcurl's global state, made once for the process.
void curl_global() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)ready;
}

}  // namespace

void set_update_build(UpdateBuild build) {
  std::call_once(g_build_once, [&] { build_cell() = std::move(build); });
}
const UpdateBuild& update_build() {
  std::call_once(g_build_once, [] {});
  return build_cell();
}

namespace {

struct Body {
  std::vector<std::uint8_t> bytes;
  std::size_t limit = kFetchBodyLimit;
  bool cut = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  std::string_view line(data, size * count);
  // Reserving the announced length keeps a download at its own size in memory, rather than
  // the doubling a growing buffer would reach.
  if (line.size() > 15 && equal_ignoring_ascii_case(line.substr(0, 15), "content-length:")) {
    std::string_view v = trim_white_space(line.substr(15));
    std::size_t n = 0;
    if (std::from_chars(v.data(), v.data() + v.size(), n).ec == std::errc()) body->bytes.reserve(std::min(n, body->limit));
  }
  return size * count;
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  const std::size_t room = body->limit - body->bytes.size();
  if (n > room) {
    body->bytes.insert(body->bytes.end(), data, data + room);
    body->cut = true;
    return 0;  // ends the transfer; the cut body is the answer
  }
  body->bytes.insert(body->bytes.end(), data, data + n);
  return n;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> fetch_url(std::string_view url, const FetchOptions& options) {
  curl_global();
  std::string current(url);
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  for (int redirects = 0;; ++redirects) {
    CURL* curl = curl_easy_init();
    if (!curl) return std::unexpected(fmt::format("{}: the HTTP client could not start", current));
    Body body;
    body.limit = options.body_limit;
    char error[CURL_ERROR_SIZE] = {};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    curl_easy_setopt(curl, CURLOPT_URL, current.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &body);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (options.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file->c_str());
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    const std::string next = location ? location : "";
    curl_easy_cleanup(curl);

    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && body.cut)) {
      const std::string why = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
      return std::unexpected(fmt::format("{}: {}", current, why));
    }
    if (status >= 400) return std::unexpected(fmt::format("{}: the server answered HTTP {}", current, status));
    if (status >= 300 && status < 400) {
      const bool followable = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
      if (!followable || next.empty())
        return std::unexpected(fmt::format("{}: the server answered HTTP {} without a body to use", current, status));
      if (redirects == 5) return std::unexpected(fmt::format("{}: more than 5 redirects", current));
      if (!url_allowed(next))
        return std::unexpected(fmt::format("{}: redirected to {}, which is neither https nor loopback", current,
                                           escape_for_log(next)));
      current = next;
      continue;
    }
    return std::move(body.bytes);
  }
}

bool signature_valid(std::span<const std::uint8_t> package, std::span<const std::uint8_t> signature,
                     const UpdateKey& key) {
  if (signature.size() != crypto_sign_BYTES || sodium_init() < 0) return false;
  // libsodium's verification is the strict form: it refuses S at or above the group order, an R
  // or a key of small order, and a key that is not a canonical point encoding.
  return crypto_sign_verify_detached(signature.data(), package.data(), package.size(), key.data()) == 0;
}

std::expected<std::filesystem::path, std::string> update_dir() {
  auto folder = win::product_folder("LOCALAPPDATA");
  if (!folder) return std::unexpected(std::string("LOCALAPPDATA names no folder to stage updates in"));
  return *folder / "update";
}

std::recursive_mutex& install_lock() {
  static std::recursive_mutex lock;
  return lock;
}

std::expected<std::filesystem::path, std::string> download_and_verify_update(const Manifest& manifest,
                                                                            const std::filesystem::path& folder,
                                                                            const UpdateKey& key, const Fetch& fetch) {
  auto package = fetch(manifest.msi);
  if (!package) return std::unexpected(package.error());
  auto signature = fetch(manifest.sig);
  if (!signature) return std::unexpected(signature.error());
  const std::string_view version = trim_white_space(manifest.version);
  if (!signature_valid(*package, *signature, key))
    return std::unexpected(
        fmt::format("the update is not signed by this build's key — refusing to install {}", escape_for_log(version)));
  std::lock_guard guard(install_lock());
  if (auto made = mw::create_directories(folder); !made)
    return std::unexpected(fmt::format("{}: {}", folder.string(), error_text(made.error())));
  const auto file = folder / fmt::format("Myrtlewave-{}.msi", version);
  if (auto written = write_file_atomic(file, std::span<const std::uint8_t>(*package)); !written)
    return std::unexpected(fmt::format("{}: {}", file.string(), error_text(written.error())));
  return file;
}

void record_update_attempt(std::string_view version, std::chrono::system_clock::time_point when) {
  if (auto folder = update_dir()) record_update_attempt(*folder, version, when);
}

void record_update_attempt(const std::filesystem::path& folder, std::string_view version,
                           std::chrono::system_clock::time_point when) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  std::lock_guard guard(install_lock());
  (void)mw::create_directories(folder);
  (void)write_file_atomic(folder / "last-attempt.txt",
                          fmt::format("{} {}\n", trim_white_space(version), std::max<std::int64_t>(seconds, 0)));
}

bool attempted_recently(std::string_view memory, std::string_view version, std::uint64_t now_seconds) {
  const auto tokens = split_white_space(memory);
  if (tokens.size() < 2 || tokens[0] != version) return false;
  std::string_view t = tokens[1];
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  std::uint64_t at = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), at);
  if (ec != std::errc() || end != t.data() + t.size()) return false;
  return at <= now_seconds && now_seconds - at < kAttemptMemorySeconds;
}

namespace {

// A path as the script's text: refused when it holds a double quote or a control character
// (either could break out of its quotes or its line), "%" doubled so that the interpreter does
// not expand it.
std::expected<std::string, std::string> script_path(const std::filesystem::path& path) {
  const std::string text = to_valid_utf8(path.string());
  for (unsigned char c : text)
    if (c == '"' || c < 0x20 || c == 0x7F)
      return std::unexpected(fmt::format("{}: a path with a double quote or a control character cannot go into "
                                         "the finish script",
                                         escape_for_log(text)));
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> finish_script(std::uint32_t pid, const std::filesystem::path& package,
                                                      const std::filesystem::path& log,
                                                      const std::filesystem::path& exe) {
  auto p = script_path(package);
  if (!p) return std::unexpected(p.error());
  auto l = script_path(log);
  if (!l) return std::unexpected(l.error());
  auto e = script_path(exe);
  if (!e) return std::unexpected(e.error());
  const std::string lines[] = {
      "@echo off",
      "rem Written by Myrtlewave's updater: wait for the receiver to exit,",
      "rem install the staged package, then start the receiver again.",
      "setlocal",
      ":wait",
      fmt::format("tasklist /FI \"PID eq {0}\" /NH | find \"{0}\" >nul", pid),
      "if not errorlevel 1 (",
      "  ping -n 2 127.0.0.1 >nul",
      "  goto wait",
      ")",
      "ping -n 3 127.0.0.1 >nul",
      fmt::format("msiexec /i \"{}\" /qb /norestart", *p),
      fmt::format("echo [update] installer finished with %ERRORLEVEL% >> \"{}\"", *l),
      fmt::format("start \"\" \"{}\"", *e),
      "exit /b 0",
  };
  std::string script;
  for (const auto& line : lines) script += line + "\r\n";
  return script;
}

std::expected<std::filesystem::path, std::string> run_finish_update_script(const std::filesystem::path& package) {
  auto exe = win::get_module_file_name();
  if (!exe) return std::unexpected(fmt::format("current exe: {}", system_text(exe.error())));
  const auto staging = update_dir();
  if (!staging) return std::unexpected(staging.error());
  const std::filesystem::path& folder = *staging;
  std::lock_guard guard(install_lock());
  if (auto made = mw::create_directories(folder); !made)
    return std::unexpected(fmt::format("{}: {}", folder.string(), error_text(made.error())));
  const auto path = folder / "finish-update.cmd";
  const auto log = log_file_path();
  if (!log) return std::unexpected(std::string("no log folder for the installer's lines"));
  auto text = finish_script(win::get_current_process_id(), package, *log, *exe);
  if (!text) return std::unexpected(text.error());
  if (auto written = write_file_atomic(path, *text); !written)
    return std::unexpected(fmt::format("{}: {}", path.string(), error_text(written.error())));
  // "/d" keeps the interpreter's AutoRun commands out and "/v:off" delayed "!" expansion, so the
  // script runs exactly as written.
  const std::string arguments[] = {"/d", "/v:off", "/c", path.string()};
  std::u16string command_line = u"cmd.exe";
  for (const auto& a : arguments) {
    command_line += u' ';
    const bool plain = !a.empty() && a.find_first_of(" \t\"") == std::string::npos;
    command_line += plain ? utf8_to_utf16_lossy(a) : u"\"" + utf8_to_utf16_lossy(a) + u"\"";
  }
  win::StartupInfo startup;
  win::ProcessInformation info;
  if (!win::create_process(u"", command_line, true, win::create_no_window, u"", startup, &info))
    return std::unexpected(fmt::format("could not start cmd.exe: {}", system_text(win::get_last_error())));
  (void)win::close_handle(info.thread);
  (void)win::close_handle(info.process);
  return path;
}

std::size_t cleanup_staged_updates() {
  const auto folder = update_dir();
  if (!folder) return 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(*folder, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") continue;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    if (!is_valid_utf8(extension) || !equal_ignoring_ascii_case(extension, "msi")) continue;
    std::error_code removal;
    if (it->is_directory(removal)) continue;
    if (std::filesystem::remove(it->path(), removal)) ++removed;
  }
  return removed;
}

}  // namespace mw::app::update
