// The screen share as the whole program sees it: one LinkShare record (state, settings, the
// running link host, its bridge and the share's queues), the start and stop of a share, the
// once-a-second supervision, the reaction to the host's status lines and the read-only views
// the tray and the share window use. The record is shared by the main loop, the host's two
// output readers and the bridge's threads; each field has a lock of its own and no operation
// holds two of them at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "host_lines.hpp"
#include "host_output.hpp"
#include "link_bridge.hpp"
#include "mw/app/output.hpp"
#include "mw/app/ui_state.hpp"
#include "mw/base/channel.hpp"
#include "mw/os/uia.hpp"
#include "mw/os/windows.hpp"
#include "mw/win/handles.hpp"

namespace mw::app {

struct LinkConfig {
  std::uint16_t app_port = 9300;
  std::uint16_t page_port = 8798;
  std::filesystem::path state_dir;
  std::string ice_addr;
  std::string signal_url;
  std::string page_url;
  bool view_only = false;
  bool operator==(const LinkConfig&) const = default;
};

// The maker's service addresses; the host part is a setting of the build.
inline constexpr std::string_view kDefaultSignalUrl = "wss://link.myrtlewave.app/myrtlewave/r/signal";
inline constexpr std::string_view kDefaultPageUrl = "https://link.myrtlewave.app/myrtlewave/r/";
// The variable that hands the host its per-run app-port secret.
inline constexpr std::string_view kAppSecretVariable = "MYRTLEWAVE_LINK_APP_SECRET";

LinkConfig default_link_config();
inline LinkConfig clone_link_config(const LinkConfig& config) { return config; }

// The settings of a share start: the defaults with the MYRTLEWAVE_LINK_* overrides read through
// `env`; without an ICE override the first of `local_ipv4` that is neither link-local nor
// loopback.
LinkConfig link_config_from_environment(const std::function<std::optional<std::string>(std::string_view)>& env,
                                        const std::vector<std::string>& local_ipv4);
// The port override's rule: trimmed, one leading "+", decimal, at most 65535.
std::optional<std::uint16_t> parse_port_override(std::string_view value);

std::vector<std::string> link_host_args(const LinkConfig& config);
// "mw-link-host.exe" beside the running program (or the same name without ".exe", which is how
// the file is called on this platform), when it is a file.
std::optional<std::filesystem::path> find_link_host();

enum class ShareFailure : std::uint8_t {
  MissingHost = 0,
  NoNetwork = 1,
  Start = 2,
  PortBusy = 3,
  Signalling = 4,
  NoPicture = 5,
  Connection = 6,
};
std::string_view share_failure_word(ShareFailure failure);
std::string_view share_failure_text(ShareFailure failure, bool chinese);

namespace share_state {
struct Idle { bool operator==(const Idle&) const = default; };
struct Preparing { bool operator==(const Preparing&) const = default; };
struct WaitingForPicture { bool operator==(const WaitingForPicture&) const = default; };
struct Sharing { std::string code; bool operator==(const Sharing&) const = default; };
struct Failed { ShareFailure reason; bool operator==(const Failed&) const = default; };
}  // namespace share_state
using LinkShareState = std::variant<share_state::Idle, share_state::Preparing, share_state::WaitingForPicture,
                                    share_state::Sharing, share_state::Failed>;

struct AppEntry {
  std::string id;
  std::string name;
  bool active = false;
  bool operator==(const AppEntry&) const = default;
};

// The running link host: its process, and the write end of its standard input. Releasing it
// terminates the process, closes that pipe and waits for the end without a limit.
class HostProcess {
 public:
  HostProcess(win::HANDLE process, win::HANDLE thread, win::HANDLE stdin_write, std::uint32_t pid)
      : process_(process), thread_(thread), stdin_(stdin_write), pid_(pid) {}
  HostProcess(HostProcess&& other) noexcept;
  HostProcess& operator=(HostProcess&&) = delete;
  HostProcess(const HostProcess&) = delete;
  ~HostProcess();

  std::uint32_t pid() const { return pid_; }
  // True while the process runs; false once it ended or the poll failed.
  bool running() const;
  // The line and "\n", written whole to the host's standard input.
  bool write_line(std::string_view line);

 private:
  win::HANDLE process_ = win::NULL_HANDLE;
  win::HANDLE thread_ = win::NULL_HANDLE;
  win::HANDLE stdin_ = win::NULL_HANDLE;
  std::uint32_t pid_ = 0;
};

// A started host with the read ends of its standard output and error.
struct StartedHost {
  HostProcess process;
  win::HANDLE stdout_read = win::NULL_HANDLE;
  win::HANDLE stderr_read = win::NULL_HANDLE;
};
// Starts `program` with `args`, all three standard streams piped and `secret` added to its
// environment; the system's error text on failure.
std::expected<StartedHost, std::string> start_host_process(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args,
                                                           std::string_view secret);
// A fresh app-port secret from the system's random source.
std::string new_app_secret();

// What the PC-sound feed for viewers takes: the viewer count and its stop.
struct AudioFeed {
  std::function<void(std::uint64_t viewers)> viewers;
  std::function<void()> stop;
};

// The threads a connected bridge starts, and the platform answers the share needs; tests
// replace them. An empty starter means that thread is not part of this build.
struct LinkShareServices {
  LoopOutput output;
  std::function<void(Receiver<CaptureCommand>, std::shared_ptr<CaptureAreaCell>, LinkBridge)> start_capture;
  std::function<void(Receiver<HostLineMessage>, std::optional<Sender<CaptureCommand>>, LinkBridge,
                     std::shared_ptr<CaptureAreaCell>)>
      start_input;
  std::function<std::optional<AudioFeed>(LinkBridge)> start_audio;
  std::function<std::vector<os::AppWindowEntry>()> list_app_windows;
  std::function<os::TriState()> focused_text_input_state;
  std::function<std::vector<std::string>()> local_ipv4_addresses;
  std::function<std::optional<std::filesystem::path>()> find_link_host;
  std::function<std::optional<std::string>(std::string_view)> environment;
};
// The program's own threads and platform calls, logging to `output`.
LinkShareServices system_link_share_services(LoopOutput output);

struct LinkShare {
  explicit LinkShare(LinkShareServices s) : services(std::move(s)) {}
  // A share dropped while its focus thread runs still ends that thread before its output goes.
  ~LinkShare();
  LinkShare(const LinkShare&) = delete;
  LinkShare& operator=(const LinkShare&) = delete;

  LinkShareServices services;

  mutable std::mutex config_mutex;
  LinkConfig config;

  // The state, the page URL and the time of the last change share this lock.
  mutable std::mutex state_mutex;
  LinkShareState state = share_state::Idle{};
  std::string page_url;
  std::int64_t state_since_ms = 0;  // on the stand-in's monotonic clock

  mutable std::mutex viewers_mutex;
  std::uint64_t viewer_count = 0;
  std::vector<ViewerEntry> viewers;
  std::string quality = "auto";

  mutable std::mutex lines_mutex;
  std::vector<std::string> host_lines;  // the newest 400

  std::mutex apps_mutex;
  std::optional<std::vector<AppEntry>> apps;  // none until a list was taken
  std::mutex foreground_mutex;
  std::optional<std::pair<std::string, std::string>> foreground;

  std::mutex host_mutex;
  std::optional<HostProcess> host;
  std::string secret;  // of the running host; under host_mutex

  std::mutex bridge_mutex;
  std::optional<LinkBridge> bridge;

  std::mutex input_mutex;
  std::optional<Sender<HostLineMessage>> input_queue;
  std::mutex capture_mutex;
  std::optional<Sender<CaptureCommand>> capture_queue;
  std::mutex focus_mutex;
  std::optional<Sender<bool>> focus_queue;
  std::thread focus_thread;  // joined when the share stops or goes, never left running
  std::mutex audio_mutex;
  std::optional<AudioFeed> audio;

  // Where the last picture came from, for the viewers' pointer input.
  std::shared_ptr<CaptureAreaCell> capture_area = std::make_shared<CaptureAreaCell>();

  std::atomic<std::uint64_t> poll_count{0};
  std::atomic<bool> busy{false};
};

std::shared_ptr<LinkShare> new_link_share(LinkShareServices services);

// ---- views ----------------------------------------------------------------------------------
std::string share_status_text(const LinkShare& share, bool chinese);
bool share_is_active(const LinkShare& share);
std::vector<ViewerEntry> viewers_snapshot(const LinkShare& share);
std::string current_quality(const LinkShare& share);
ShareCodeState current_share_link(const LinkShare& share);
std::optional<std::string> share_link_for_code(std::string_view page_url, const LinkShareState& state);

// ---- lifecycle ------------------------------------------------------------------------------
void record_share_failure(LinkShare& share, ShareFailure reason);
void stop_link_share(LinkShare& share, std::optional<ShareFailure> reason);
void publish_app_list(LinkShare& share, bool force);
void tick_link_share(const std::shared_ptr<LinkShare>& share);
// Starts a share, or stops the active one.
void start_link_share(const std::shared_ptr<LinkShare>& share);
ShareFailure classify_host_exit(LinkShare& share);
// Writes one control line to the running host; false without a host or when the write fails.
bool write_host_control_line(LinkShare& share, std::string_view line);

// ---- the host's status lines ----------------------------------------------------------------
void handle_host_line(const std::shared_ptr<LinkShare>& share, std::string_view line);
void on_bridge_closed(LinkShare& share);

// Reads a host output pipe to its end, one handler call per line; closes the handle.
void host_output_reader_thread(win::HANDLE stream, const std::function<void(std::string_view)>& handler);

// ---- the bridge to the host's app port ------------------------------------------------------
void open_link_bridge(const std::shared_ptr<LinkShare>& share);
// The probe's bridge: connected, secret sent, reader collecting the host's lines into `lines`.
std::expected<LinkBridge, std::string> open_probe_bridge(std::uint16_t port, std::string_view secret,
                                                         std::shared_ptr<std::pair<std::mutex, std::vector<std::string>>> lines);
void bridge_reader_thread(int fd, std::shared_ptr<std::atomic<bool>> closed, std::shared_ptr<std::atomic<bool>> stop,
                          std::shared_ptr<EndNotice> ended,
                          std::shared_ptr<std::pair<std::mutex, std::vector<std::string>>> lines);
void link_focus_thread(Receiver<bool> queue, LinkBridge bridge, std::function<os::TriState()> focused,
                       LoopOutput output);
// A detached thread with a name; a thread that cannot be started is simply missing.
template <typename F>
void spawn_named(const char* name, F&& body) {
  try {
    std::thread([name, body = std::forward<F>(body)]() mutable {
      (void)pthread_setname_np(pthread_self(), name);
      body();
    }).detach();
  } catch (const std::system_error&) {
  }
}

// Puts the capture thread's stop command on its queue.
void send_capture_stop(Sender<CaptureCommand>& capture);

}  // namespace mw::app
