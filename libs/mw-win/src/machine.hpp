// Internal: the simulated machine, which owns every piece of state the stand-in simulates or
// lets a test script. There is one current machine per process: the shipped programs get a
// default one on first use, and a test makes a fresh one current for its own scope (through
// the mw::win-testing library) and drops it afterwards. What is real on this platform (files,
// environment variables that are really set, getrandom, getifaddrs, the registry hive files
// under the stand-in root) is not here.
//
// Each component is one member with its own small type behind its own lock, so that a new
// simulated facility is a new member and nothing else has to learn about it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mw/win/clipboard.hpp"
#include "mw/win/clock.hpp"
#include "mw/win/desktop.hpp"
#include "mw/win/display.hpp"
#include "mw/win/error.hpp"
#include "mw/win/handles.hpp"
#include "mw/win/input.hpp"
#include "mw/win/mf.hpp"
#include "mw/win/power.hpp"
#include "mw/win/registry.hpp"
#include "mw/win/shell.hpp"
#include "mw/win/uia.hpp"
#include "mw/win/user_notifications.hpp"
#include "mw/win/windowing.hpp"

namespace mw::win {

// A value reachable only under its own lock: with() runs `f` on it and returns a copy of what
// `f` returns, so no reference into the value outlives the lock.
template <class T>
class Guarded {
 public:
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

// ---- components -----------------------------------------------------------------------------

// Scripted failures and call counts: what every call's entry check consults.
struct FaultScript {
  static constexpr std::size_t kAlways = static_cast<std::size_t>(-1);
  struct Fault {
    DWORD code = 0;
    std::size_t remaining = 0;
    std::size_t skip = 0;  // calls that still succeed before the failures begin
  };
  std::map<std::string, Fault, std::less<>> faults;
  std::map<std::string, std::size_t, std::less<>> counts;
};

// Every thread-affine call, with the thread that made it.
struct ThreadAffineLog {
  struct Call {
    std::string call;
    std::thread::id thread;
  };
  std::vector<Call> calls;
};

// What get_environment_variable reports instead of the real environment: a value, or nullopt
// for "unset".
struct EnvironmentOverrides {
  std::map<std::string, std::optional<std::string>, std::less<>> values;
};

struct PowerState {
  std::optional<SYSTEM_POWER_STATUS> scripted_status;
  std::vector<EXECUTION_STATE> calls;  // every set_thread_execution_state, failed ones included
  std::optional<EXECUTION_STATE> last;  // the last successful one, on any thread
  // The continuous state of each thread that holds one other than es_continuous alone; a thread
  // without an entry holds nothing, as a thread that never called does on Windows.
  std::map<std::thread::id, EXECUTION_STATE> held;
};

struct ShellState {
  static constexpr HINSTANCE_RESULT kTaken = 42;  // any value above 32 means "taken"
  struct Call {
    std::u16string verb, file, parameters, directory;
    int show = 0;
  };
  std::vector<Call> calls;
  HINSTANCE_RESULT result = kTaken;
};

// This process's own token label as a test scripted it: the bytes of the label's SID (placed
// after the label in the caller's buffer), so that malformed labels can be read.
struct TokenScript {
  std::optional<std::vector<std::uint8_t>> own_label_sid;
};

struct RandomScript {
  bool fail_bcrypt = false;
  bool fail_rtl = false;
};

// The console session as a test set it; unscripted, the default session is made from the
// environment (USERNAME, COMPUTERNAME). A name left nullopt is answered with a null buffer.
struct SessionScript {
  struct Console {
    DWORD id = 1;
    std::optional<std::u16string> user;
    std::optional<std::u16string> domain;
    // The POSIX account that owns the console user's files; unset: the account running the
    // process, as on a machine where the signed-in user starts everything.
    std::optional<std::uint32_t> uid;
  };
  bool scripted = false;
  std::optional<Console> console;  // scripted nullopt: no session on the console
};

// The process's console as a test set it (unscripted: MW_WIN_CONSOLE, see mw/win/console.hpp),
// whether free_console let it go, and the standard handles handed out or set.
struct ConsoleState {
  enum class Attachment { Shared, Alone, None };
  std::optional<Attachment> scripted;
  bool freed = false;
  std::map<DWORD, HANDLE> std_handles;  // by std_*_handle value
};

namespace detail {
struct KernelObject;  // handle_table.hpp
}
// Kernel objects behind HANDLE values.
struct HandleTable {
  std::uintptr_t next = 4;  // handle values are multiples of four, as on Windows
  std::map<std::uintptr_t, std::shared_ptr<detail::KernelObject>> objects;
};

// Open registry keys behind HKEY values (the hives themselves are files under the stand-in
// root, shared with other processes).
struct RegistryKeys {
  enum class Hive { CurrentUser, LocalMachine };
  struct OpenKey {
    Hive hive = Hive::CurrentUser;
    std::string path;
    REGSAM access = 0;
  };
  std::uintptr_t next = 0x1000;
  std::map<std::uintptr_t, OpenKey> keys;
};

struct MediaFoundationState {
  struct VirtualCamera {
    std::string friendly_name;
    std::string source_id;
    __MFVirtualCameraLifetime lifetime{};
    __MFVirtualCameraAccess access{};
    bool started = false;
    bool removed = false;
    bool shut_down = false;
  };
  GUID failing_key{};  // every attribute setter fails for this key with failing_code
  HRESULT failing_code = s_ok;
  std::optional<LONGLONG> pinned_time;
  std::vector<VirtualCamera> cameras;  // each camera object keeps its machine and its index
};

// The simulated desktop: processes, windows in z-order (top first), focus, the GDI objects
// alive and the record of what changed it. Window pictures are drawn once per size and title.
struct DesktopState {
  struct Process {
    DWORD pid = 0;
    std::optional<std::string> image;  // nullopt: its path cannot be read
    DWORD session = 1;
    DWORD integrity = 0x2000;
    std::string icon_file;  // PNG or JPEG; empty: the drawn default
    bool openable = true;
    bool token_readable = true;
    bool ended = false;
    DWORD exit_code = 0;
  };
  struct Window {
    std::uintptr_t handle = 0;
    DWORD pid = 0;
    DWORD thread = 0;
    std::u16string title;
    std::u16string class_name;
    RECT rect{};
    bool visible = true;
    bool minimized = false;
    bool cloaked = false;
    bool tool = false;
    std::uint32_t fill = 0xFFFFFF;  // 0xRRGGBB
    std::string text;
    std::shared_ptr<const std::vector<std::uint8_t>> picture;  // BGRA of the rectangle's size
    std::string uia_fixture;  // its "elements" from desktop.json (JSON text), read on first use
    // A window showing a frame-stamp number that steps `stamp_fps` times a second from
    // `stamp_epoch_us` (wall clock, µs since 1970); 0 = no stamp. `stamp_drawn` is the number
    // in `picture` (every change up to it is in the desktop log).
    std::uint32_t stamp_fps = 0;
    std::int64_t stamp_epoch_us = 0;
    std::optional<std::uint64_t> stamp_drawn;
  };
  enum class ForegroundPolicy { Allow, RefuseUnlessAttached, Refuse };
  struct Call {
    std::string call;
    std::uintptr_t window = 0;  // or the process id for terminate_process
    std::int64_t value = 0;
  };
  struct Bitmap {
    int width = 0, height = 0;
    std::shared_ptr<std::vector<std::uint8_t>> pixels;  // BGRA, top-down
    // A reused buffer still holding an earlier bitmap's pixels: it reads as black, and is
    // cleared on first use unless a paint covers it whole first.
    bool stale = false;
  };
  struct Dc {
    enum class Kind { Screen, Window, Memory } kind = Kind::Memory;
    std::uintptr_t window = 0;
    std::uintptr_t selected = 0;  // a bitmap of `bitmaps`
  };
  struct Icon {
    int width = 0, height = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;  // premultiplied BGRA
  };

  bool loaded = false;  // desktop.json read (or found missing) on first use
  // A window's "focused" element in desktop.json (its pre-order index): UI Automation takes
  // it as the keyboard focus at its first focus query (unless a test set one first).
  std::optional<std::pair<std::uintptr_t, std::size_t>> fixture_focus;
  std::map<DWORD, Process> processes;
  std::vector<Window> windows;
  std::uintptr_t next_window = 0x10010;
  std::uintptr_t foreground = 0;
  ForegroundPolicy foreground_policy = ForegroundPolicy::Allow;
  std::map<std::thread::id, std::size_t> attached;  // threads with attached input, and how often
  RECT screen{0, 0, 1920, 1080};
  std::vector<Call> calls;
  std::size_t pictures_drawn = 0;
  std::map<std::string, std::string, std::less<>> file_icons;  // path -> icon file
  std::uintptr_t next_gdi = 0x100;
  std::map<std::uintptr_t, Bitmap> bitmaps;
  // Pixel buffers of deleted bitmaps, kept for the next ones: a capture makes and drops a
  // screen-sized bitmap each time, and fresh pages for it cost more than the copy itself.
  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> spare_pixels;
  std::map<std::uintptr_t, Dc> dcs;
  std::map<std::uintptr_t, Icon> icons;
  // Monitors in physical pixels with their DPI; none: one monitor as `screen` at 96 DPI.
  struct Monitor {
    RECT rect{};
    UINT dpi = 96;
  };
  std::vector<Monitor> monitors;
  bool per_monitor_aware = false;  // SetProcessDpiAwarenessContext(-4) succeeded
  std::optional<POINT> cursor;     // physical pixels; nullopt: the primary monitor's centre
};

// Movable global memory blocks behind HGLOBAL values. Map nodes stay put, so a locked block's
// bytes keep their address until the block is freed.
struct GlobalMemory {
  struct Block {
    std::vector<std::uint8_t> bytes;
    int locks = 0;
  };
  std::uintptr_t next = 0x10000;
  std::map<std::uintptr_t, Block> blocks;
};

// Who has the clipboard open (its content is a file under the stand-in root).
struct ClipboardState {
  bool held_elsewhere = false;  // another program holds it open
  std::optional<std::thread::id> opened_by;
  std::vector<HGLOBAL> handed_out;  // get_clipboard_data's blocks, freed on close
};

// SendInput's record, the keys it holds down, and the simulated focused text box.
struct InputState {
  std::vector<std::vector<INPUT>> calls;  // failed calls included
  std::set<WORD> keys_down;
  struct TextBox {
    std::u16string text;
    std::size_t selection_start = 0;
    std::size_t selection_end = 0;
  };
  std::optional<TextBox> focused_text_box;
  bool fixture_read = false;  // desktop.json's "text_box" looked for (once per machine)
};

struct MessageBoxState {
  struct Call {
    std::u16string text, caption;
    UINT type = 0;
  };
  std::vector<Call> calls;
  int answer = 1;  // idok
  // Modal: a box stays open until the script answers it (`open` is the box on screen).
  bool modal = false;
  struct Open {
    std::u16string text, caption;
    UINT type = 0;
    std::optional<int> answer;
  };
  std::optional<Open> open;
};

// This process's own windows, their threads' queues, the notification area and popup menus.
struct WindowingState {
  struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<MSG> posted;
    std::optional<int> quit;  // PostQuitMessage's code, delivered after the posted messages
  };
  struct Window {
    std::u16string class_name, title;
    WNDPROC proc = nullptr;
    std::thread::id thread;
    LONG_PTR user_data = 0;
    bool session_notifications = false;
    // Geometry, style and the state of the system classes (mw/win/controls.hpp).
    std::uintptr_t parent = 0;
    int id = 0;
    DWORD style = 0, ex_style = 0;
    RECT rect{};  // top-level: screen pixels of the outer frame; child: the parent's client pixels
    bool visible = false;
    bool enabled = true;
    bool redraw = true;
    bool pressed = false;      // a button the script holds down
    bool destroying = false;
    std::uintptr_t font = 0;   // WM_SETFONT's font, 0: the control's default
    std::uintptr_t image = 0;  // STM_SETIMAGE's bitmap
    std::vector<std::u16string> items;  // a list box's lines
    int selection = -1;
    std::size_t invalidations = 0;
    std::map<DWORD, std::vector<std::uint8_t>> dwm_attributes;
  };
  struct Timer {
    std::uintptr_t window = 0;
    UINT_PTR id = 0;
    UINT period_ms = 0;
    std::int64_t due_ms = 0;
    std::thread::id thread;
  };
  struct Icon {
    std::uintptr_t window = 0;
    UINT id = 0;
    UINT callback = 0;
    std::uintptr_t icon = 0;
    std::u16string tip;
  };
  struct Balloon {
    std::uintptr_t window = 0;
    UINT id = 0;
    std::u16string title, text;
    DWORD flags = 0;
  };
  struct NotifyCall {
    DWORD message = 0;
    UINT flags = 0;
    std::u16string tip;
    bool ok = false;
  };
  struct MenuItem {
    UINT flags = 0;
    UINT_PTR id = 0;
    std::u16string text;
    std::uintptr_t submenu = 0;
  };
  struct OpenMenu {
    std::uintptr_t menu = 0;
    std::optional<int> answer;
  };
  // Menus dismissed because another one opened over them, with no answer taken yet.
  std::set<std::uintptr_t> dismissed_menus;
  std::map<std::u16string, WNDPROC> classes;
  std::map<std::uintptr_t, Window> windows;
  std::uintptr_t next_window = 0x200010;
  std::map<std::thread::id, std::shared_ptr<Queue>> queues;
  std::map<std::u16string, UINT> registered_messages;
  std::vector<Icon> icons;
  std::vector<Balloon> balloons;
  std::vector<NotifyCall> notify_calls;
  std::map<std::uintptr_t, std::vector<MenuItem>> menus;
  std::uintptr_t next_menu = 0x300010;
  std::optional<OpenMenu> open_menu;
  std::deque<int> queued_menu_choices;
  std::size_t menus_shown = 0;
  std::map<std::u16string, std::uintptr_t> class_brushes;  // hbrBackground by class name
  std::vector<Timer> timers;
  std::uintptr_t focus = 0;
  std::uintptr_t foreground = 0;  // the last of this process's windows brought forward
};

// The shell's folder dialogs: the open one waiting for the script, answers queued beforehand,
// and every dialog shown.
struct ShellDialogState {
  struct Answer {
    bool cancelled = false;
    std::vector<std::u16string> folders;
  };
  struct Dialog {
    std::uint64_t serial = 0;
    std::string kind;  // "file_open" or "browse_for_folder"
    std::u16string title;
    DWORD options = 0;  // FOS_* or BIF_*
    std::uintptr_t owner = 0;
    std::optional<Answer> answer;
  };
  bool modal = false;  // wait for the script (set while the desktop-control server runs)
  std::optional<Dialog> open;
  std::deque<Answer> queued;
  std::vector<Dialog> shown;
  std::uint64_t next_serial = 0;
};

// GDI objects of the program's own windows and their contexts' paint logs (mw/win/paint.hpp).
// Handles are in a range of their own beside the desktop's bitmaps and memory contexts.
struct PaintState {
  static constexpr std::uintptr_t kFirst = 0x40000000;
  static constexpr std::uintptr_t kEnd = 0x50000000;
  static constexpr std::uintptr_t kNullBrush = kFirst + 4;
  static constexpr std::uintptr_t kWhiteBrush = kFirst + 8;
  static constexpr std::uintptr_t kDefaultFont = kFirst + 12;
  static constexpr std::uintptr_t kBlackPen = kFirst + 16;
  struct Font {
    int height = 0;  // CreateFontW's: negative for a character height
    int weight = 400;
    std::u16string face;
  };
  struct Brush {
    DWORD colour = 0;
    bool null = false;
  };
  struct Pen {
    int style = 0, width = 1;
    DWORD colour = 0;
  };
  struct Op {
    std::string op;  // fill_rect, round_rect, line, draw_text, bitmap
    RECT rect{};
    int pen_width = 1;
    DWORD fill = 0, outline = 0, text_colour = 0, bk_colour = 0;
    bool fill_null = false;
    int bk_mode = 2;
    std::uintptr_t font = 0;
    std::u16string text;
    UINT format = 0;
    int ellipse_w = 0, ellipse_h = 0;
    std::uintptr_t bitmap = 0;
  };
  struct Dc {
    std::uintptr_t window = 0;
    std::uintptr_t font = kDefaultFont, brush = kWhiteBrush, pen = kBlackPen;
    DWORD text_colour = 0, bk_colour = 0xFFFFFF;
    int bk_mode = 2;
    int x = 0, y = 0;  // the current position (MoveToEx, LineTo)
  };
  std::map<std::uintptr_t, Font> fonts{{kDefaultFont, Font{-12, 400, u"Segoe UI"}}};
  std::map<std::uintptr_t, Brush> brushes{{kNullBrush, Brush{0, true}}, {kWhiteBrush, Brush{0xFFFFFF, false}}};
  std::map<std::uintptr_t, Pen> pens{{kBlackPen, Pen{0, 1, 0}}};
  std::map<std::uintptr_t, Dc> dcs;
  std::map<std::uintptr_t, std::vector<Op>> logs;  // by window: what its last paint drew
  std::uintptr_t next = kFirst + 0x100;
};

// The user's notification listener as a test scripted it.
struct NotificationState {
  struct Toast {
    UINT32 id = 0;
    std::int64_t creation_ticks = 0;
    std::u16string app_name;
    std::vector<std::optional<std::u16string>> texts;  // nullopt: reading that text fails
    std::set<std::string, std::less<>> failing;        // reads that fail (see the testing header)
    bool no_bindings = false;
  };
  UserNotificationListenerAccessStatus access = UserNotificationListenerAccessStatus::Allowed;
  HRESULT access_error = s_ok;
  HRESULT list_error = s_ok;
  std::optional<std::size_t> list_fails_at;
  std::chrono::milliseconds completion_delay{5};
  // Until a test sets them, the toasts come from desktop.json's "toasts", read at every request.
  bool toasts_scripted = false;
  std::vector<Toast> toasts;
  std::size_t mta_usage = 0;
  std::vector<std::thread::id> completion_threads;
};

// Sleep and GetSystemTimePreciseAsFileTime: the real clock, or a virtual one that a test
// switched on, which a Sleep advances at once instead of waiting.
struct ClockState {
  bool is_virtual = false;
  std::uint64_t file_time = 0;  // 100 ns units since 1601
};

// COM apartments per thread, the error information each thread's last failure left, and the
// element trees of the simulated windows with the record of what pressed them.
struct UiaState {
  struct Apartment {
    DWORD model = 0;
    std::size_t entries = 0;
  };
  struct Node {
    CONTROLTYPEID control_type = 0;
    std::u16string name, automation_id, help_text, class_name;
    RECT rect{};
    bool offscreen = false;
    bool password = false;
    bool value = false, invoke = false, expand_collapse = false, selection_item = false;
    bool expanded = false;
    bool selected = false;
    bool selection_sticks = true;     // false: Select succeeds but the item stays unselected
    std::int64_t appears_after_ms = 0;
    bool after_expand = false;        // the delay runs from its drop-down's Expand
    std::map<std::string, HRESULT, std::less<>> faults;  // call name -> result
    std::vector<std::size_t> children;
    std::optional<std::size_t> parent;
    std::size_t depth = 0;            // the window element is 0
    std::size_t reads = 0;            // calls made on this element
    std::int64_t expanded_at = 0;
  };
  struct Tree {
    DWORD pid = 0;
    std::int64_t shown_at = 0;
    std::vector<Node> nodes;  // nodes[0] is the window element
  };
  struct Call {
    std::string call;  // "uia_invoke", "uia_expand", "uia_collapse", "uia_select"
    std::uintptr_t window = 0;
    std::size_t node = 0;
    std::u16string name;
  };
  std::map<std::thread::id, Apartment> apartments;
  std::size_t apartments_left_open = 0;  // by threads that ended inside one
  std::map<std::thread::id, HRESULT> pending_error;  // GetErrorInfo's object, by thread
  std::map<std::uintptr_t, Tree> trees;
  std::optional<std::pair<std::uintptr_t, std::size_t>> focused;
  std::vector<Call> calls;
  std::size_t instances_made = 0;
};

// The device clock of audio clients: real time, unless a test moves it by hand.
struct AudioClockState {
  std::optional<std::chrono::nanoseconds> manual;
};

// ---- the machine ----------------------------------------------------------------------------

class Machine {
 public:
  Guarded<FaultScript> faults;
  Guarded<ThreadAffineLog> thread_affine;
  Guarded<EnvironmentOverrides> environment;
  Guarded<PowerState> power;
  Guarded<ShellState> shell;
  Guarded<RandomScript> random;
  Guarded<HandleTable> handles;
  Guarded<RegistryKeys> registry_keys;
  Guarded<MediaFoundationState> media_foundation;
  Guarded<SessionScript> sessions;
  Guarded<DesktopState> desktop;
  Guarded<GlobalMemory> global_memory;
  Guarded<ClipboardState> clipboard;
  Guarded<InputState> input;
  Guarded<MessageBoxState> message_boxes;
  Guarded<NotificationState> notifications;
  Guarded<ClockState> clock;
  Guarded<UiaState> uia;
  Guarded<WindowingState> windowing;
  Guarded<AudioClockState> audio_clock;
  Guarded<TokenScript> tokens;
  Guarded<PaintState> paint;
  Guarded<ShellDialogState> shell_dialogs;
  Guarded<ConsoleState> console;

  // A thread that made a thread-affine call on this machine has ended: what it held per thread
  // goes, as on Windows. Each member that keeps per-thread state forgets the thread here.
  void thread_ended(std::thread::id thread);
};

// What this process did rather than the machine it runs on. It outlives any machine a test
// makes, as the code under test's own once-per-process flags and its COM objects do: an object
// made under one machine and released under the next still balances the count.
struct ProcessRecord {
  std::atomic<std::int64_t> live_com_objects{0};
  struct MfStartup {
    std::size_t calls = 0;
    ULONG version = 0;
    DWORD flags = 0;
  };
  Guarded<MfStartup> mf_startup;
};

namespace detail {

// The current machine (made on first use). Callers hold the pointer for the length of one call,
// so a test swapping machines never pulls state from under a call in progress.
std::shared_ptr<Machine> current_machine();
// Makes `next` current and returns the machine it replaces (null: none was made yet). A null
// `next` leaves the next call to make a fresh default machine.
std::shared_ptr<Machine> exchange_current_machine(std::shared_ptr<Machine> next);

ProcessRecord& process_record();

// The POSIX account of the user signed in at the console (sessions.cpp); none while no session
// is attached to the console.
std::optional<std::uint32_t> console_user_account();

// The entry check of every stand-in call: counts the call on the current machine and returns
// the scripted error code when the call must fail now.
std::optional<DWORD> enter_call(Machine& machine, std::string_view call);
inline std::optional<DWORD> enter_call(std::string_view call) {
  return enter_call(*current_machine(), call);
}

// Records that the calling thread made `call`, a call whose state Windows keeps per thread, and
// has machine->thread_ended run for the thread when it ends. Every thread-affine call makes
// this note first, whether or not it then fails.
void note_thread_affine_call(const std::shared_ptr<Machine>& machine, std::string_view call);
inline void note_thread_affine_call(std::string_view call) {
  note_thread_affine_call(current_machine(), call);
}

}  // namespace detail
}  // namespace mw::win
