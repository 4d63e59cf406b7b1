#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "call_gate.hpp"
#include "mw/win/testing.hpp"

namespace mw::win {
namespace {

struct Fault {
  DWORD code = 0;
  std::size_t remaining = 0;
};

struct Script {
  std::mutex mutex;
  std::map<std::string, Fault, std::less<>> faults;
  std::map<std::string, std::size_t, std::less<>> counts;
};

Script& script() {
  static Script s;
  return s;
}

thread_local DWORD t_last_error = 0;

}  // namespace

DWORD get_last_error() { return t_last_error; }
void set_last_error(DWORD code) { t_last_error = code; }

DWORD win32_error_from_errno(int err) {
  switch (err) {
    case 0: return error_success;
    case ENOENT: return error_file_not_found;
    case ENOTDIR: return error_path_not_found;
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP: return error_access_denied;
    case EEXIST: return error_file_exists;
    case ENOMEM: return error_not_enough_memory;
    case ENAMETOOLONG: return error_filename_exced_range;
    case EBADF: return error_invalid_handle;
    case EINVAL: return error_invalid_parameter;
    default: return error_write_fault;
  }
}

namespace detail {
std::optional<DWORD> enter_call(std::string_view call) {
  Script& s = script();
  std::lock_guard lock(s.mutex);
  auto c = s.counts.find(call);
  if (c == s.counts.end()) c = s.counts.emplace(std::string(call), 0).first;
  ++c->second;
  auto f = s.faults.find(call);
  if (f == s.faults.end() || f->second.remaining == 0) return std::nullopt;
  if (f->second.remaining != testing::kAlways) --f->second.remaining;
  return f->second.code;
}
}  // namespace detail

namespace testing {

void clear_environment_overrides();  // environment.cpp
void clear_power_script();          // power.cpp
void clear_shell_script();          // shell.cpp

void fail_call(std::string_view call, DWORD code, std::size_t times) {
  Script& s = script();
  std::lock_guard lock(s.mutex);
  s.faults.insert_or_assign(std::string(call), Fault{code, times});
}

void reset() {
  Script& s = script();
  {
    std::lock_guard lock(s.mutex);
    s.faults.clear();
    s.counts.clear();
  }
  clear_environment_overrides();
  clear_power_script();
  clear_shell_script();
}

std::size_t call_count(std::string_view call) {
  Script& s = script();
  std::lock_guard lock(s.mutex);
  auto c = s.counts.find(call);
  return c == s.counts.end() ? 0 : c->second;
}

}  // namespace testing
}  // namespace mw::win
