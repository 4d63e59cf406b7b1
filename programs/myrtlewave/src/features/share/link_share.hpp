// The screen share as the whole program sees it: the LinkShare (state, settings, the running
// link host, its bridge, the share's queues and threads), the start and stop of a share, the
// once-a-second supervision, the reaction to the host's status lines and the read-only views
// the tray and the share window use. The main loop owns the share; the host's two output
// readers and the bridge's threads are the share's own and call back into it.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <stop_token>
#include <variant>
#include <vector>

#include "host_lines.hpp"
#include "host_output.hpp"
#include "link_bridge.hpp"
#include "mw/app/output.hpp"
#include "mw/app/ui_state.hpp"
#include "mw/base/channel.hpp"
#include "mw/link_lines/records.hpp"
#include "mw/os/uia.hpp"
#include "mw/os/windows.hpp"
#include "mw/win/handles.hpp"
#include "share_threads.hpp"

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

using link_lines::AppEntry;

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

// What a viewer-count change and the share's stop tell the link-audio thread.
namespace link_audio_command {
struct Viewers {
  std::uint64_t count = 0;
  bool operator==(const Viewers&) const = default;
};
struct Shutdown {
  bool operator==(const Shutdown&) const = default;
};
}  // namespace link_audio_command
using LinkAudioCommand = std::variant<link_audio_command::Viewers, link_audio_command::Shutdown>;

// The bodies of the threads a connected bridge starts, and the platform answers the share
// needs; tests replace them. The share runs each body on a thread of its own and joins it when
// it stops; an empty body means that thread is not part of this build.
struct LinkShareServices {
  LoopOutput output;
  std::function<void(Receiver<CaptureCommand>, std::shared_ptr<CaptureAreaCell>, LinkBridge)> capture;
  std::function<void(Receiver<HostLineMessage>, std::optional<Sender<CaptureCommand>>, LinkBridge,
                     std::shared_ptr<CaptureAreaCell>)>
      input;
  std::function<void(Receiver<LinkAudioCommand>, LinkBridge)> audio;
  std::function<std::vector<os::AppWindowEntry>()> list_app_windows;
  std::function<os::TriState()> focused_text_input_state;
  std::function<std::vector<std::string>()> local_ipv4_addresses;
  std::function<std::optional<std::filesystem::path>()> find_link_host;
  std::function<std::optional<std::string>(std::string_view)> environment;
};
// The program's own threads and platform calls, logging to `output`.
LinkShareServices system_link_share_services(LoopOutput output);

// The screen share: one per program, owned by the main loop. The main loop starts, stops and
// ticks it and reads its views; the host's output readers and the bridge's threads call back
// into it. It owns every thread it starts (share_threads.hpp) and joins them when it stops and
// when it goes, so the threads may refer to it without owning it.
class LinkShare {
 public:
  explicit LinkShare(LinkShareServices services);
  // Ends the host and joins every thread, without a word: the owner's output may be gone.
  ~LinkShare();
  LinkShare(const LinkShare&) = delete;
  LinkShare& operator=(const LinkShare&) = delete;

  // The views, the lifecycle and the host-line reaction below are the whole interface.
  friend std::string share_status_text(const LinkShare& share, bool chinese);
  friend bool share_is_active(const LinkShare& share);
  friend std::vector<ViewerEntry> viewers_snapshot(const LinkShare& share);
  friend std::string current_quality(const LinkShare& share);
  friend ShareCodeState current_share_link(const LinkShare& share);
  friend void start_link_share(LinkShare& share);
  friend void stop_link_share(LinkShare& share, std::optional<ShareFailure> reason);
  friend void tick_link_share(LinkShare& share);
  friend void shut_down_link_share(LinkShare& share);
  friend bool write_host_control_line(LinkShare& share, std::string_view line);
  friend void handle_host_line(LinkShare& share, std::string_view line);
  friend void on_bridge_closed(LinkShare& share);
  // The tests' window on the private state; defined by them alone.
  friend struct LinkShareTestAccess;

 private:
  // Takes the run's bridge, queues and host, sends each thread its stop message, ends the host
  // and joins every thread; `announce` logs the host's end.
  void end_run(bool announce);
  void set_state(LinkShareState state);
  void reset_run_fields();
  void record_share_failure(ShareFailure reason);
  void publish_app_list(bool force);
  ShareFailure classify_host_exit();
  // Connects the bridge for the running host and starts its threads (link_connect.cpp).
  void open_link_bridge();
  void start_focus_thread(const LinkBridge& bridge);
  std::optional<LinkBridge> current_bridge() const;

  LinkShareServices services_;

  // Guards the fields from here to host_mutex_. Held only to read or change them: never while
  // logging, calling a service, connecting, or waiting for a process or a thread.
  mutable std::mutex mutex_;
  LinkConfig config_;
  LinkShareState state_ = share_state::Idle{};
  std::string page_url_;
  std::int64_t state_since_ms_ = 0;  // on the stand-in's monotonic clock
  std::uint64_t viewer_count_ = 0;
  std::vector<ViewerEntry> viewers_;
  std::string quality_ = "auto";
  std::vector<std::string> host_lines_;               // the newest 400
  std::optional<std::vector<AppEntry>> apps_;         // none until a list was taken
  std::optional<std::pair<std::string, std::string>> foreground_;
  // The running host's run: its number (0 while none runs; a stop clears it, so a bridge that
  // was opening for it is closed instead of stored), its app-port secret and what its bridge
  // started.
  std::uint64_t run_ = 0;
  std::uint64_t runs_started_ = 0;
  std::string secret_;
  std::optional<LinkBridge> bridge_;
  std::optional<Sender<HostLineMessage>> input_queue_;
  std::optional<Sender<CaptureCommand>> capture_queue_;
  std::optional<Sender<bool>> focus_queue_;
  std::optional<Sender<LinkAudioCommand>> audio_queue_;

  // The running host. A control line, the tick's poll and its release (which waits for the
  // process to end) hold this lock; it is never taken together with mutex_.
  mutable std::mutex host_mutex_;
  std::optional<HostProcess> host_;

  std::atomic<std::uint64_t> poll_count_{0};
  std::atomic<bool> busy_{false};  // a start or a stop runs

  // Where the last picture came from, for the viewers' pointer input.
  std::shared_ptr<CaptureAreaCell> capture_area_ = std::make_shared<CaptureAreaCell>();

  // Last, so that it goes first: every thread is joined before the fields it uses.
  ShareThreads threads_;
};

std::unique_ptr<LinkShare> new_link_share(LinkShareServices services);

// ---- views (any thread) ---------------------------------------------------------------------
std::string share_status_text(const LinkShare& share, bool chinese);
bool share_is_active(const LinkShare& share);
std::vector<ViewerEntry> viewers_snapshot(const LinkShare& share);
std::string current_quality(const LinkShare& share);
ShareCodeState current_share_link(const LinkShare& share);
std::optional<std::string> share_link_for_code(std::string_view page_url, const LinkShareState& state);

// ---- lifecycle ------------------------------------------------------------------------------
// Starts a share, or stops the active one.
void start_link_share(LinkShare& share);
// Closes the bridge, ends the host and joins every thread the run started; then Idle, or
// Failed with `reason`. Any thread may call it; a call while a start or a stop runs does
// nothing.
void stop_link_share(LinkShare& share, std::optional<ShareFailure> reason);
// The main loop's once-a-second supervision: the host's end, the waits, the app list.
void tick_link_share(LinkShare& share);
// The program's shutdown: a share that runs, or still has a host, stops; every thread is
// joined, including one that stopped the share itself.
void shut_down_link_share(LinkShare& share);
// Writes one control line to the running host; false without a host or when the write fails.
bool write_host_control_line(LinkShare& share, std::string_view line);

// ---- the host's status lines ----------------------------------------------------------------
void handle_host_line(LinkShare& share, std::string_view line);
void on_bridge_closed(LinkShare& share);

// Reads a host output pipe to its end or until `stop` is requested, one handler call per line;
// closes the handle.
void host_output_reader_thread(std::stop_token stop, win::HANDLE stream,
                               const std::function<void(std::string_view)>& handler);

// ---- the bridge to the host's app port ------------------------------------------------------
// The probe's bridge: connected, secret sent, its writer and a reader collecting the host's
// lines into `lines` running on `threads`.
std::expected<LinkBridge, std::string> open_probe_bridge(std::uint16_t port, std::string_view secret,
                                                         std::shared_ptr<std::pair<std::mutex, std::vector<std::string>>> lines,
                                                         ShareThreads& threads);
void bridge_reader_thread(win::NativeSocket fd, std::shared_ptr<std::atomic<bool>> closed,
                          std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<EndNotice> ended,
                          std::shared_ptr<std::pair<std::mutex, std::vector<std::string>>> lines);
void link_focus_thread(Receiver<bool> queue, LinkBridge bridge, std::function<os::TriState()> focused,
                       LoopOutput output);

// Puts the capture thread's stop command on its queue.
void send_capture_stop(Sender<CaptureCommand>& capture);

}  // namespace mw::app
