// The simulator's command line and its script of things to send once a session is live.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mw::phone_sim {

using Millis = std::chrono::milliseconds;

// A file the script sends, and how the offer and the completion may be made wrong on purpose.
struct FileSend {
  std::filesystem::path path;
  std::optional<std::string> name;         // the offered name; default the file's own name
  std::optional<std::int64_t> size;        // the offered size; default the file's real size
  std::size_t chunk = 65536;               // bytes per FileChunk
  std::optional<std::string> complete_id;  // the FileComplete's id; default the offer's
  bool operator==(const FileSend&) const = default;
};

// The largest chunk a file step may send.
inline constexpr std::size_t kMaxFileChunk = 16u << 20;

// One step of a script. Steps run one after another once the PC has accepted the session.
struct ScriptStep {
  enum class Kind {
    Metadata,   // metadata: the camera stream's StreamMetadata (with SPS and PPS)
    Video,      // video:DUR: camera pictures at --fps for DUR
    Audio,      // audio:DUR: 20 ms Opus packets of a 440 Hz tone for DUR
    Touch,      // touch:tap | touch:PHASE (down, move, up, scroll, click, ...)
    Key,        // key:TEXT: a KeyEvent of action "text"
    Keycode,    // keycode:N: KeyEvent down then up for key code N
    Request,    // request:apps | windows | installed | clipboard
    Clipboard,  // clipboard:TEXT: ClipboardSet
    Features,   // features[:speakerOn]: a FeatureStateSnapshot (camera, microphone and trackpad on)
    Wait,       // wait:DUR
    File,       // file:PATH[:name=N][:size=N][:chunk=N][:id=X]
    Activate,   // activate:ID: ActivateApp
    Quit,       // quit:ID[:force]: QuitApp
    System,     // system:KIND[:ARG]: SystemCommand
    Text,       // text:KIND: TextCommand
    Await,      // await:KIND: the next frame of that kind from the PC
    TouchRecord,        // touchEvent:JSON: one whole TouchEvent as given
    KeyRecord,          // keyEvent:JSON: one whole KeyEvent as given
    ScreenInputRecord,  // screenInput:JSON: one whole ScreenInput as given
    Screen,     // screen:COMMAND[:PAGE]: ScreenControl
    Press,      // press:REQUESTID:REF: a ScreenInput "pressElement"
    Workspace,  // workspace:openPicker:REQ | workspace:select:REQ[:ID]: WorkspaceRequest
    ScreenControlRecord,  // screenControl:JSON: one whole ScreenControl as given
    PressMark,  // pressMark:REQUESTID:TITLE: "pressElement" of a received mark, by its title
    AgentTask,  // agenttask:TITLE[:ITEM|ITEM...[:TRANSCRIPT]]: the assistant's to-do list
  };
  Kind kind{};
  std::string arg;
  std::optional<FileSend> file;  // File steps only
  // Activate and Quit: `arg` is the app id; System: `arg` is the command's name as it travels,
  // `argument` what follows it; Text: `arg` is the command's name; Await: `arg` is the frame
  // kind's name (AppList, CommandResult, ...); Screen: `arg` is the command's name, `argument`
  // the page; Press: `arg` is the request id, `argument` the ref; PressMark: `arg` is the
  // request id, `argument` the title of the mark whose ref is sent; AgentTask: `arg` is the
  // title, `argument` the transcript.
  std::optional<std::string> argument;
  std::vector<std::string> items;  // AgentTask only
  bool force = false;  // Quit only
  std::optional<std::string> workspace_id;  // Workspace select only; none: the personal folder
  // DUR is "5s", "500ms", a bare number of seconds, or "Nf" for exactly N pictures/packets.
  Millis duration{0};
  std::optional<std::uint64_t> count;
  bool operator==(const ScriptStep&) const = default;
};

// The kind byte of the frame kind of that name ("AppList"); nullopt for no named kind.
std::optional<std::uint8_t> frame_kind_byte(std::string_view name);

// Steps separated by commas or line feeds; blank entries and lines starting with "#" are
// skipped. A step's argument runs to the next separator, except that a whole-record step
// (touchEvent, keyEvent, screenInput) runs to the end of its line, since its JSON holds commas.
std::expected<std::vector<ScriptStep>, std::string> parse_script(std::string_view text);

struct Options {
  // Listening (the PC dials us) or knocking (we connect to the PC's knock port).
  std::string bind = "127.0.0.1";
  std::uint16_t port = 8765;
  std::optional<std::string> knock_host;  // set in knock mode
  std::uint16_t knock_port = 8766;
  std::string target_pc_id;
  bool takeover = false;

  std::string name = "Simulated iPhone";
  std::string app_version = "1.0-sim";
  std::optional<std::filesystem::path> state_file;

  std::vector<ScriptStep> script;
  std::vector<ScriptStep> beside;  // see --beside: steps run alongside the script
  int width = 640;
  int height = 480;
  int fps = 30;
  int bitrate_bps = 1'000'000;
  int key_frame_interval = 60;
  std::optional<std::filesystem::path> stamp_log;  // see --stamp-log
  std::optional<std::filesystem::path> speaker_wav;      // see --speaker-wav
  std::optional<std::filesystem::path> audio_stamp_log;  // see --audio-stamp-log
  std::optional<std::filesystem::path> screen_stamp_log;  // see --screen-stamp-log
  bool start_codes = false;                        // see --start-codes
  std::optional<std::filesystem::path> save_dir;   // see --save-dir (reply_saver.hpp)
  std::optional<std::filesystem::path> tool_calls;  // see --tool-calls
  std::optional<std::filesystem::path> json_log;    // see --json-log

  // Misbehaviour.
  bool deny = false;
  std::optional<std::string> busy_owner;
  bool no_reply = false;
  std::optional<Millis> approval_after;
  bool wrong_proof = false;
  bool no_proof = false;
  bool no_seal = false;
  bool garbage = false;
  std::optional<Millis> stop_pinging_after;
  std::optional<Millis> slow_reader;

  Millis ping_interval{2000};
  std::optional<Millis> duration;
  bool once = false;  // exit when the first session ends
  bool apply_features = false;  // answer each FeatureControl with the changed FeatureState
  bool advertise = false;       // announce the listening port on multicast DNS
  bool help = false;
};

// The options after the program name. Errors name the offending argument.
std::expected<Options, std::string> parse_options(std::span<const std::string_view> args);

std::string usage_text();

}  // namespace mw::phone_sim
