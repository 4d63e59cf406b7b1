#include "mw/win/handles.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "machine.hpp"
#include "handle_table.hpp"
#include "mw/win/environment.hpp"
#include "named_pipe_internal.hpp"
#include "private_files.hpp"
#include "utf16.hpp"

namespace mw::win {
namespace detail {

HANDLE insert_handle(std::shared_ptr<KernelObject> object) {
  return current_machine()->handles.with([&](HandleTable& t) {
    const std::uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return HANDLE{value};
  });
}

std::shared_ptr<KernelObject> find_handle(HANDLE handle) {
  return current_machine()->handles.with([&](HandleTable& t) -> std::shared_ptr<KernelObject> {
    auto it = t.objects.find(static_cast<std::uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
  });
}

}  // namespace detail

namespace {

struct FdObject : detail::KernelObject {
  explicit FdObject(int f) : fd(f) {}
  ~FdObject() override {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

struct FileObject : FdObject {
  using FdObject::FdObject;
};
struct MutexObject : FdObject {
  using FdObject::FdObject;
};

HANDLE fail(DWORD code, HANDLE result = NULL_HANDLE) {
  set_last_error(code);
  return result;
}

std::string object_file_name(std::u16string_view name) { return detail::object_file_stem(name) + ".lock"; }

int lock_blocking(int fd, int op) {
  int r;
  do r = ::flock(fd, op); while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

std::string detail::object_file_stem(std::u16string_view name) {
  const std::string utf8 = detail::utf16_to_utf8_lossy(name);
  std::string out;
  for (unsigned char c : utf8) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

bool close_handle(HANDLE handle) {
  if (auto fault = detail::enter_call("close_handle")) {
    set_last_error(*fault);
    return false;
  }
  // Released outside the table's lock: closing a file or a lock can take a while.
  std::shared_ptr<detail::KernelObject> object =
      detail::current_machine()->handles.with([&](HandleTable& t) -> std::shared_ptr<detail::KernelObject> {
        auto it = t.objects.find(static_cast<std::uintptr_t>(handle));
        if (it == t.objects.end()) return nullptr;
        auto taken = std::move(it->second);
        t.objects.erase(it);
        return taken;
      });
  if (!object) {
    set_last_error(error_invalid_handle);
    return false;
  }
  return true;
}

HANDLE create_mutex(std::u16string_view name, bool /*initial_owner*/) {
  if (auto fault = detail::enter_call("create_mutex")) return fail(*fault);
  if (name.empty()) {
    set_last_error(error_success);
    return detail::insert_handle(std::make_shared<MutexObject>(-1));
  }
  const std::filesystem::path dir = stand_in_root() / "objects";
  if (!detail::make_private_folder(dir)) return fail(error_path_not_found);
  const std::string file = object_file_name(name);
  if (file.size() > 255) return fail(error_filename_exced_range);

  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  int guard = ::open((dir / ".guard").c_str(), flags, 0600);
  if (guard < 0) return fail(win32_error_from_errno(errno));
  int fd = ::open((dir / file).c_str(), flags, 0600);
  if (fd < 0) {
    const int err = errno;
    ::close(guard);
    return fail(win32_error_from_errno(err));
  }
  // Under the guard: an exclusive lock means no handle exists anywhere, so we are first.
  // Either way we keep a shared lock as our handle's hold on the object.
  lock_blocking(guard, LOCK_EX);
  const bool first = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  const int held = lock_blocking(fd, LOCK_SH);
  ::close(guard);
  if (held != 0) {
    const int err = errno;
    ::close(fd);
    return fail(win32_error_from_errno(err));
  }
  set_last_error(first ? error_success : error_already_exists);
  return detail::insert_handle(std::make_shared<MutexObject>(fd));
}

bool create_directory(const std::filesystem::path& path, const SecurityAttributes* security) {
  if (auto fault = detail::enter_call("create_directory")) {
    set_last_error(*fault);
    return false;
  }
  const mode_t mode = security != nullptr && security->owner_only ? 0700 : 0777;
  if (::mkdir(path.c_str(), mode) == 0) return true;
  const int e = errno;
  set_last_error(e == EEXIST ? error_already_exists : e == ENOENT ? error_path_not_found : win32_error_from_errno(e));
  return false;
}

HANDLE create_file(const std::filesystem::path& path, DWORD desired_access, DWORD /*share_mode*/,
                   const SecurityAttributes* security, CreationDisposition disposition,
                   DWORD flags_and_attributes) {
  if (auto fault = detail::enter_call("create_file")) return fail(*fault, invalid_handle_value);
  if (auto pipe = detail::pipe_name_of(path)) return detail::open_named_pipe(*pipe);
  int flags = O_CLOEXEC;
  const bool rd = desired_access & generic_read;
  const bool append = (desired_access & file_append_data) && !(desired_access & generic_write);
  const bool wr = (desired_access & generic_write) || append;
  flags |= rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
  if (append) flags |= O_APPEND;
  if (flags_and_attributes & file_flag_open_reparse_point) flags |= O_NOFOLLOW;
  const mode_t mode = security && security->owner_only ? 0600 : 0666;

  auto open_new = [&] { return ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode); };
  int fd = -1;
  bool existed = false;
  switch (disposition) {
    case CreationDisposition::CreateNew:
      fd = open_new();
      if (fd < 0 && errno == EEXIST) return fail(error_file_exists, invalid_handle_value);
      break;
    case CreationDisposition::CreateAlways:
    case CreationDisposition::OpenAlways:
      fd = open_new();
      if (fd < 0 && errno == EEXIST) {
        existed = true;
        fd = ::open(path.c_str(),
                    flags | (disposition == CreationDisposition::CreateAlways ? O_TRUNC : 0));
      }
      break;
    case CreationDisposition::OpenExisting:
      fd = ::open(path.c_str(), flags);
      break;
    case CreationDisposition::TruncateExisting:
      fd = ::open(path.c_str(), flags | O_TRUNC);
      break;
    default:
      return fail(error_invalid_parameter, invalid_handle_value);
  }
  if (fd < 0) return fail(win32_error_from_errno(errno), invalid_handle_value);
  set_last_error(existed ? error_already_exists : error_success);
  return detail::insert_handle(std::make_shared<FileObject>(fd));
}

int native_file_descriptor(HANDLE handle) {
  auto file = detail::find_handle_as<FileObject>(handle);
  return file ? file->fd : -1;
}

}  // namespace mw::win
