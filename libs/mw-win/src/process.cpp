#include "mw/win/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_internal.hpp"
#include "event_object.hpp"
#include "machine.hpp"
#include "handle_table.hpp"
#include "mw/win/command_line.hpp"
#include "process_internal.hpp"
#include "utf16.hpp"

extern char** environ;

namespace mw::win {
namespace {

// The variable that names, in a child, the descriptor on which exit_process reports the full
// exit code; the descriptor number the child gets it on.
constexpr const char* kExitCodeVariable = "MW_WIN_EXIT_CODE_FD";
constexpr int kExitCodeFd = 3;

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

using detail::PipeObject;

// The thread handle CreateProcess hands back; nothing here uses it but CloseHandle.
struct ThreadObject : detail::KernelObject {};

struct ProcessObject : detail::KernelObject {
  ProcessObject(pid_t p, int pfd, int status) : pid(p), pidfd(pfd), status_fd(status) {}
  ~ProcessObject() override {
    close_fd(pidfd);
    close_fd(status_fd);
    // Closing the last handle does not end a process on Windows; here someone must still reap
    // it so that it does not stay a zombie.
    if (!exit_code) {
      const pid_t p = pid;
      std::thread([p] {
        int status;
        while (::waitpid(p, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }

  const pid_t pid;
  const int pidfd;      // -1 when the kernel has no pidfd_open
  const int status_fd;  // read end of the exit-code channel
  std::mutex mutex;
  std::optional<DWORD> exit_code;  // set once reaped
};

// A 32-bit code reported by the child through exit_process, when it matches its real status.
std::optional<DWORD> reported_exit_code(int status_fd, int exit_status) {
  std::array<unsigned char, 4> b{};
  const ssize_t got = ::read(status_fd, b.data(), b.size());
  if (got != static_cast<ssize_t>(b.size())) return std::nullopt;
  const DWORD code = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<DWORD>(b[3]) << 24);
  if ((code & 0xFF) != static_cast<DWORD>(exit_status)) return std::nullopt;
  return code;
}

DWORD code_from_wait_status(int status, int status_fd) {
  if (WIFEXITED(status)) {
    const int exited = WEXITSTATUS(status);
    return reported_exit_code(status_fd, exited).value_or(static_cast<DWORD>(exited));
  }
  switch (WIFSIGNALED(status) ? WTERMSIG(status) : 0) {
    case SIGSEGV:
    case SIGBUS: return 0xC0000005;
    case SIGABRT: return 3;
    case SIGINT: return 0xC000013A;
    default: return 1;
  }
}

// Reaps the process when it has ended (without blocking); true once it has.
bool try_reap(ProcessObject& p) {
  std::lock_guard lock(p.mutex);
  if (p.exit_code) return true;
  int status = 0;
  pid_t r;
  do r = ::waitpid(p.pid, &status, WNOHANG); while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  // Reaped by someone else (r < 0): it has ended, with a status nobody can tell any more.
  p.exit_code = r == p.pid ? code_from_wait_status(status, p.status_fd) : 1;
  return true;
}

// Waits up to `ms` (infinite: without limit) for the process to end.
bool wait_ended(ProcessObject& p, DWORD ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (try_reap(p)) return true;
    // With a pidfd, sleep until the process ends or time is up; without, look every 10 ms.
    const long long most = p.pidfd >= 0 ? 1 << 30 : 10;
    int slice = p.pidfd >= 0 ? -1 : 10;
    if (ms != infinite) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      slice = static_cast<int>(std::min<long long>(left.count(), most));
    }
    if (p.pidfd >= 0) {
      pollfd fd{p.pidfd, POLLIN, 0};
      ::poll(&fd, 1, slice);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
  }
}

// The folders of PATH, in order; empty entries (the current folder) are skipped.
std::optional<std::string> search_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + name;
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return std::nullopt;
}

bool ends_with_exe(const std::string& s) {
  if (s.size() < 4) return false;
  std::string tail = s.substr(s.size() - 4);
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".exe";
}

// The file to run: the application name as a path, else the first argument searched on PATH.
std::expected<std::string, DWORD> program_file(std::u16string_view application_name,
                                               const std::u16string& first_argument) {
  if (!application_name.empty()) {
    std::string file = detail::utf16_to_utf8_lossy(application_name);
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return std::unexpected(win32_error_from_errno(errno));
    return file;
  }
  const std::string name = detail::utf16_to_utf8_lossy(first_argument);
  if (name.empty()) return std::unexpected(error_file_not_found);
  if (name.find('/') != std::string::npos) return name;
  if (auto found = search_path(name)) return *found;
  if (ends_with_exe(name)) {
    if (auto found = search_path(name.substr(0, name.size() - 4))) return *found;
  }
  return std::unexpected(error_file_not_found);
}

bool fail(DWORD code) {
  set_last_error(code);
  return false;
}

// A descriptor the child may take as a standard handle, or -1 for /dev/null.
std::expected<int, DWORD> child_descriptor(HANDLE handle, bool inherit_handles) {
  if (handle == NULL_HANDLE || handle == invalid_handle_value) return -1;
  auto pipe = detail::find_handle_as<PipeObject>(handle);
  if (!pipe) return std::unexpected(error_invalid_handle);
  return inherit_handles && pipe->inheritable ? pipe->fd : -1;
}

// Owns descriptors made for one spawn.
struct FdList {
  std::vector<int> fds;
  ~FdList() {
    for (int fd : fds) close_fd(fd);
  }
};

}  // namespace

bool create_pipe(HANDLE* read_end, HANDLE* write_end, const SecurityAttributes* attributes,
                 DWORD /*size*/) {
  if (auto fault = detail::enter_call("create_pipe")) return fail(*fault);
  if (read_end == nullptr || write_end == nullptr) return fail(error_invalid_parameter);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(win32_error_from_errno(errno));
  const bool inherit = attributes != nullptr && attributes->inherit_handle;
  *read_end = detail::insert_handle(std::make_shared<PipeObject>(fds[0], inherit));
  *write_end = detail::insert_handle(std::make_shared<PipeObject>(fds[1], inherit));
  return true;
}

bool set_handle_information(HANDLE handle, DWORD mask, DWORD flags) {
  if (auto fault = detail::enter_call("set_handle_information")) return fail(*fault);
  auto pipe = detail::find_handle_as<PipeObject>(handle);
  if (!pipe) return fail(error_invalid_handle);
  if (mask & handle_flag_inherit) pipe->inheritable = (flags & handle_flag_inherit) != 0;
  return true;
}

bool read_file(HANDLE handle, void* buffer, DWORD bytes_to_read, DWORD* bytes_read) {
  if (bytes_read) *bytes_read = 0;
  if (auto fault = detail::enter_call("read_file")) return fail(*fault);
  int fd = -1;
  const auto pipe = detail::find_handle_as<PipeObject>(handle);
  if (pipe) fd = pipe->fd;
  else fd = native_file_descriptor(handle);
  if (fd < 0) return fail(error_invalid_handle);
  if (buffer == nullptr && bytes_to_read > 0) return fail(error_invalid_parameter);
  ssize_t n;
  do n = ::read(fd, buffer, bytes_to_read); while (n < 0 && errno == EINTR);
  if (n < 0) return fail(win32_error_from_errno(errno));
  if (n == 0 && pipe && bytes_to_read > 0) return fail(error_broken_pipe);
  if (bytes_read) *bytes_read = static_cast<DWORD>(n);
  return true;
}

bool create_process(std::u16string_view application_name, std::u16string_view command_line,
                    bool inherit_handles, DWORD creation_flags,
                    std::u16string_view current_directory, const StartupInfo& startup,
                    ProcessInformation* information) {
  return create_process(application_name, command_line, inherit_handles, creation_flags, std::nullopt,
                        current_directory, startup, information);
}

bool create_process(std::u16string_view application_name, std::u16string_view command_line,
                    bool inherit_handles, DWORD creation_flags,
                    std::optional<std::u16string_view> environment,
                    std::u16string_view current_directory, const StartupInfo& startup,
                    ProcessInformation* information) {
  if (auto fault = detail::enter_call("create_process")) return fail(*fault);
  if (information == nullptr || (command_line.empty() && application_name.empty()))
    return fail(error_invalid_parameter);

  const std::vector<std::u16string> args = command_line_to_argv(command_line);
  auto file = program_file(application_name, args.front());
  if (!file) return fail(file.error());
  if (::access(file->c_str(), X_OK) != 0) return fail(error_access_denied);

  // Standard handles, each first copied above the descriptors the child's are placed on,
  // so that no placement can overwrite a source another one still needs.
  FdList owned;
  std::array<int, 3> sources{0, 1, 2};
  if (startup.flags & startf_usestdhandles) {
    const HANDLE handles[3] = {startup.std_input, startup.std_output, startup.std_error};
    for (int k = 0; k < 3; ++k) {
      auto fd = child_descriptor(handles[k], inherit_handles);
      if (!fd) return fail(fd.error());
      int source = *fd >= 0 ? ::fcntl(*fd, F_DUPFD_CLOEXEC, 10)
                            : ::open("/dev/null", (k == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (source >= 0 && source < 10) {
        const int high = ::fcntl(source, F_DUPFD_CLOEXEC, 10);
        ::close(source);
        source = high;
      }
      if (source < 0) return fail(win32_error_from_errno(errno));
      owned.fds.push_back(source);
      sources[k] = source;
    }
  }

  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return fail(win32_error_from_errno(errno));
  ::fcntl(channel[0], F_SETFL, O_NONBLOCK);
  int status_read = channel[0];
  owned.fds.push_back(channel[1]);
  int status_write = ::fcntl(channel[1], F_DUPFD_CLOEXEC, 10);
  if (status_write < 0) {
    close_fd(status_read);
    return fail(win32_error_from_errno(errno));
  }
  owned.fds.push_back(status_write);

  // Refused before the spawn actions exist: every return after their init must destroy them.
  if (environment && !(creation_flags & create_unicode_environment)) return fail(error_invalid_parameter);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int k = 0; k < 3; ++k) {
    if (sources[k] != k) posix_spawn_file_actions_adddup2(&actions, sources[k], k);
  }
  posix_spawn_file_actions_adddup2(&actions, status_write, kExitCodeFd);
  // The child gets its standard handles and the exit-code channel, nothing else: descriptors
  // opened without close-on-exec (the runtime's sockets are) would otherwise reach it, and a
  // listening socket held by a child keeps its port taken after this process has ended.
  posix_spawn_file_actions_addclosefrom_np(&actions, kExitCodeFd + 1);
  std::string directory;
  if (!current_directory.empty()) {
    directory = detail::utf16_to_utf8_lossy(current_directory);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  }

  std::vector<std::string> arg_text;
  for (const auto& a : args) arg_text.push_back(detail::utf16_to_utf8_lossy(a));
  std::vector<char*> argv;
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string marker = std::string(kExitCodeVariable) + "=" + std::to_string(kExitCodeFd);
  std::vector<std::string> env_text;
  const auto keep = [&](std::string entry) {
    if (entry.starts_with(kExitCodeVariable) && entry.size() > std::strlen(kExitCodeVariable) &&
        entry[std::strlen(kExitCodeVariable)] == '=')
      return;
    env_text.push_back(std::move(entry));
  };
  if (environment) {
    std::u16string_view block = *environment;
    while (!block.empty() && block.front() != u'\0') {
      const std::size_t end = std::min(block.find(u'\0'), block.size());
      keep(detail::utf16_to_utf8_lossy(block.substr(0, end)));
      block.remove_prefix(std::min(end + 1, block.size()));
    }
  } else {
    for (char** e = environ; *e != nullptr; ++e) keep(*e);
  }
  env_text.push_back(marker);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, file->c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    close_fd(status_read);
    return fail(rc == ENOENT ? error_file_not_found
                : rc == EACCES || rc == ENOEXEC ? error_access_denied
                                                : win32_error_from_errno(rc));
  }

  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  information->process =
      detail::insert_handle(std::make_shared<ProcessObject>(pid, pidfd < 0 ? -1 : pidfd, status_read));
  information->thread = detail::insert_handle(std::make_shared<ThreadObject>());
  information->process_id = static_cast<DWORD>(pid);
  information->thread_id = static_cast<DWORD>(pid);
  set_last_error(error_success);
  return true;
}

std::u16string get_environment_strings() {
  detail::enter_call("get_environment_strings");  // cannot fail on Windows; counted only
  std::u16string block;
  for (char** e = environ; *e != nullptr; ++e) {
    block += detail::utf8_to_utf16_lossy(*e);
    block.push_back(u'\0');
  }
  block.push_back(u'\0');
  return block;
}

bool write_file(HANDLE handle, const void* buffer, DWORD bytes_to_write, DWORD* bytes_written) {
  if (bytes_written) *bytes_written = 0;
  if (auto fault = detail::enter_call("write_file")) return fail(*fault);
  int fd = -1;
  const auto pipe = detail::find_handle_as<PipeObject>(handle);
  if (pipe) fd = pipe->fd;
  else fd = native_file_descriptor(handle);
  if (fd < 0) return fail(error_invalid_handle);
  if (buffer == nullptr && bytes_to_write > 0) return fail(error_invalid_parameter);
  // A write into a pipe without readers raises SIGPIPE here; Windows only fails the call. The
  // signal is held back on this thread and taken away again before it could be delivered.
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  ssize_t n;
  do n = ::write(fd, buffer, bytes_to_write); while (n < 0 && errno == EINTR);
  const int write_error = errno;
  if (n < 0 && write_error == EPIPE && !was_pending) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (n < 0) return fail(write_error == EPIPE ? error_broken_pipe : win32_error_from_errno(write_error));
  if (bytes_written) *bytes_written = static_cast<DWORD>(n);
  return true;
}

std::optional<bool> detail::terminate_child_process(HANDLE handle, UINT exit_code) {
  auto process = detail::find_handle_as<ProcessObject>(handle);
  if (!process) return std::nullopt;
  {
    std::lock_guard lock(process->mutex);
    if (process->exit_code) return fail(error_access_denied);
    // Still unreaped, so the id cannot have been given to another process yet.
    if (::kill(process->pid, SIGKILL) != 0) return fail(win32_error_from_errno(errno));
  }
  wait_ended(*process, infinite);
  std::lock_guard lock(process->mutex);
  process->exit_code = exit_code;
  return true;
}

namespace detail {

std::expected<void, DWORD> start_detached(std::u16string_view application_name, std::u16string_view command_line,
                                          std::string_view extra_environment) {
  // The inherited variables, with the given assignment replacing any of the same name.
  std::optional<std::u16string> block;
  if (!extra_environment.empty()) {
    const std::string_view name_eq = extra_environment.substr(0, extra_environment.find('=') + 1);
    std::u16string b;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!name_eq.empty() && std::string_view(*e).starts_with(name_eq)) continue;
      b += detail::utf8_to_utf16_lossy(*e);
      b.push_back(u'\0');
    }
    b += detail::utf8_to_utf16_lossy(extra_environment);
    b.push_back(u'\0');
    b.push_back(u'\0');
    block = std::move(b);
  }
  ProcessInformation info;
  const DWORD flags = block ? create_unicode_environment : 0;
  const auto environment = block ? std::optional<std::u16string_view>(*block) : std::nullopt;
  if (!create_process(application_name, command_line, false, flags, environment, {}, StartupInfo{}, &info))
    return std::unexpected(get_last_error());
  (void)close_handle(info.thread);
  (void)close_handle(info.process);  // reaped in the background when it ends
  return {};
}

}  // namespace detail

DWORD wait_for_single_object(HANDLE handle, DWORD milliseconds) {
  if (auto fault = detail::enter_call("wait_for_single_object")) {
    set_last_error(*fault);
    return wait_failed;
  }
  if (auto event = detail::find_handle_as<detail::EventObject>(handle)) {
    return detail::wait_event(*event, milliseconds) ? wait_object_0 : wait_timeout;
  }
  auto process = detail::find_handle_as<ProcessObject>(handle);
  if (!process) {
    set_last_error(error_invalid_handle);
    return wait_failed;
  }
  return wait_ended(*process, milliseconds) ? wait_object_0 : wait_timeout;
}

bool get_exit_code_process(HANDLE handle, DWORD* exit_code) {
  if (auto fault = detail::enter_call("get_exit_code_process")) return fail(*fault);
  auto process = detail::find_handle_as<ProcessObject>(handle);
  if (!process || exit_code == nullptr) return fail(process ? error_invalid_parameter : error_invalid_handle);
  if (!try_reap(*process)) {
    *exit_code = still_active;
    return true;
  }
  std::lock_guard lock(process->mutex);
  *exit_code = *process->exit_code;
  return true;
}

DWORD get_current_process_id() {
  detail::enter_call("get_current_process_id");  // cannot fail on Windows; counted only
  return static_cast<DWORD>(::getpid());
}

std::expected<std::filesystem::path, DWORD> get_module_file_name() {
  if (auto fault = detail::enter_call("get_module_file_name")) return std::unexpected(*fault);
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(win32_error_from_errno(ec.value()));
  return self;
}

void exit_process(UINT exit_code) {
  // Only the streams this process writes: flushing every stream (fflush of a null pointer)
  // takes each one's lock, and a thread blocked reading standard input holds that one's lock
  // until a line comes, so the process would never end.
  std::fflush(stdout);
  std::fflush(stderr);
  const char* fd_text = std::getenv(kExitCodeVariable);
  struct stat st{};
  if (fd_text != nullptr && std::string_view(fd_text) == std::to_string(kExitCodeFd) &&
      ::fstat(kExitCodeFd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    // A program started by a child of our parent inherits the variable and the channel, whose
    // reader may be long gone: the write then fails instead of raising SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    unsigned char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(exit_code >> (8 * i));
    (void)!::write(kExitCodeFd, b, sizeof b);
  }
  ::_exit(static_cast<int>(exit_code & 0xFF));
}

}  // namespace mw::win
