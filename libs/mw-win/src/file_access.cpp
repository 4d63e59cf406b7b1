#include "mw/win/file_access.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "machine.hpp"
#include "mw/base/files.hpp"
#include "mw/win/environment.hpp"

namespace mw::win {

template <class Byte>
void FileView<Byte>::close() {
  if (view_) ::munmap(const_cast<std::uint8_t*>(view_), size_);
  if (file_ >= 0) ::close(static_cast<int>(file_));
  view_ = nullptr;
  size_ = 0;
  file_ = -1;
  mapping_ = -1;
}
template class FileView<const std::uint8_t>;
template class FileView<std::uint8_t>;

std::expected<PublishedFileView, std::string> map_file_for_publishing(const std::filesystem::path& path,
                                                                     std::uint64_t size) {
  // Readers in other processes (the camera service) only need to read; nobody else may write.
  auto opened = mw::open_shared_file(path, 0644, 0755);
  if (!opened) return std::unexpected(mw::shared_file_error_text(path, opened.error(), "CreateFileW failed: "));
  PublishedFileView result;
  result.file_ = opened->fd.release();
  const int fd = static_cast<int>(result.file_);
  if (opened->size < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    const int err = errno;
    return std::unexpected("grow ring to " + std::to_string(size) + " bytes failed: " + std::strerror(err) +
                           " (os error " + std::to_string(err) + ")");
  }
  void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) return std::unexpected(std::string("MapViewOfFile returned null"));
  result.view_ = static_cast<std::uint8_t*>(view);
  result.size_ = static_cast<std::size_t>(size);
  return result;
}

namespace {

// Names the service account a process of the stand-in runs as (the camera service's, say).
constexpr std::string_view kServiceAccountVariable = "MW_WIN_SERVICE_ACCOUNT";

// The owners whose files a reader maps: the system (root here), the account this process runs
// as, and the user signed in at the console. A reader that runs under a service account (the
// camera source inside the system's camera service) owns no ring itself: the ring it must take
// is the one the signed-in user's program made, and one that another ordinary user planted is
// refused.
bool trusted_owner(uid_t owner) {
  if (owner == 0) return true;
  if (!get_environment_variable(kServiceAccountVariable) && owner == ::geteuid()) return true;
  const auto console = detail::console_user_account();
  return console && owner == *console;
}

}  // namespace

std::optional<ReadOnlyFileView> map_file_read_only(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || !trusted_owner(st.st_uid)) {
    ::close(fd);
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    ::close(fd);
    return std::nullopt;
  }
  ReadOnlyFileView result;
  result.file_ = fd;
  result.view_ = static_cast<const std::uint8_t*>(view);
  result.size_ = size;
  return result;
}

bool append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return ok;
}

}  // namespace mw::win
