#include "mw/win/console.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "handle_table.hpp"
#include "machine.hpp"

namespace mw::win {
namespace {

using Attachment = ConsoleState::Attachment;

// One of the process's own standard descriptors, as the handle GetStdHandle gives for it. The
// descriptor belongs to the process, not to the handle: closing the handle leaves it open.
struct StdStreamObject : detail::KernelObject {
  explicit StdStreamObject(int f) : fd(f) {}
  int fd;
};

// The entry check of the calls that name a standard handle: the descriptor it stands for, or
// nothing with the last error set (a scripted fault, or error_invalid_parameter).
std::optional<int> descriptor_slot(Machine& machine, std::string_view call, DWORD which) {
  if (auto fault = detail::enter_call(machine, call)) {
    set_last_error(*fault);
    return std::nullopt;
  }
  if (which == std_input_handle) return 0;
  if (which == std_output_handle) return 1;
  if (which == std_error_handle) return 2;
  set_last_error(error_invalid_parameter);
  return std::nullopt;
}

Attachment attachment_from_environment() {
  const char* v = std::getenv("MW_WIN_CONSOLE");
  const std::string_view text = v == nullptr ? "" : v;
  if (text == "alone") return Attachment::Alone;
  if (text == "none") return Attachment::None;
  return Attachment::Shared;
}

// The console the process has now: none once it was let go.
Attachment attachment(const ConsoleState& s) {
  if (s.freed) return Attachment::None;
  return s.scripted ? *s.scripted : attachment_from_environment();
}

int descriptor_of(HANDLE handle) {
  const auto object = detail::find_handle(handle);
  if (const auto* stream = dynamic_cast<const StdStreamObject*>(object.get())) return stream->fd;
  if (const auto* pipe = dynamic_cast<const detail::PipeObject*>(object.get())) return pipe->fd;
  return native_file_descriptor(handle);
}

}  // namespace

DWORD get_console_process_list(DWORD* ids, DWORD capacity) {
  const auto machine = detail::current_machine();
  if (auto fault = detail::enter_call(*machine, "get_console_process_list")) {
    set_last_error(*fault);
    return 0;
  }
  const Attachment now = machine->console.with([](ConsoleState& s) { return attachment(s); });
  if (now == Attachment::None) {
    set_last_error(error_invalid_handle);
    return 0;
  }
  // Windows lists the most recently attached first: this process, then the terminal's.
  const DWORD attached[] = {static_cast<DWORD>(::getpid()), static_cast<DWORD>(::getppid())};
  const DWORD count = now == Attachment::Alone ? 1 : 2;
  if (ids != nullptr && count <= capacity)
    for (DWORD i = 0; i < count; ++i) ids[i] = attached[i];
  return count;
}

HANDLE get_std_handle(DWORD which) {
  const auto machine = detail::current_machine();
  const auto slot = descriptor_slot(*machine, "get_std_handle", which);
  if (!slot) return invalid_handle_value;
  const auto known = machine->console.with([&](ConsoleState& s) -> std::optional<HANDLE> {
    if (auto it = s.std_handles.find(which); it != s.std_handles.end()) return it->second;
    return std::nullopt;
  });
  if (known && detail::find_handle(*known)) return *known;
  if (::fcntl(*slot, F_GETFD) == -1) return NULL_HANDLE;
  const HANDLE made = detail::insert_handle(std::make_shared<StdStreamObject>(*slot));
  machine->console.with([&](ConsoleState& s) { s.std_handles[which] = made; });
  return made;
}

bool set_std_handle(DWORD which, HANDLE handle) {
  const auto machine = detail::current_machine();
  const auto slot = descriptor_slot(*machine, "set_std_handle", which);
  if (!slot) return false;
  const int fd = descriptor_of(handle);
  if (fd < 0) {
    set_last_error(error_invalid_handle);
    return false;
  }
  // What the C library still holds for the old destination goes there first.
  if (*slot == 1) std::fflush(stdout);
  if (*slot == 2) std::fflush(stderr);
  if (fd != *slot) {
    int r;
    do r = ::dup2(fd, *slot); while (r < 0 && errno == EINTR);
    if (r < 0) {
      set_last_error(win32_error_from_errno(errno));
      return false;
    }
  }
  machine->console.with([&](ConsoleState& s) { s.std_handles[which] = handle; });
  return true;
}

bool get_console_mode(HANDLE handle, DWORD* mode) {
  const auto machine = detail::current_machine();
  if (auto fault = detail::enter_call(*machine, "get_console_mode")) {
    set_last_error(*fault);
    return false;
  }
  const auto stream = detail::find_handle_as<StdStreamObject>(handle);
  const bool console = machine->console.with([](ConsoleState& s) { return attachment(s) != Attachment::None; });
  if (!stream || !console) {
    set_last_error(error_invalid_handle);
    return false;
  }
  // A new console's defaults: line input with echo and editing; processed, wrapping output.
  if (mode != nullptr) *mode = stream->fd == 0 ? 0x1F7 : 0x3;
  return true;
}

bool free_console() {
  const auto machine = detail::current_machine();
  if (auto fault = detail::enter_call(*machine, "free_console")) {
    set_last_error(*fault);
    return false;
  }
  machine->console.with([](ConsoleState& s) { s.freed = true; });
  return true;
}

}  // namespace mw::win
