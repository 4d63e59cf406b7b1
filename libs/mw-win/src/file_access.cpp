#include "mw/win/file_access.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mw::win {

void ReadOnlyFileView::close() {
  if (view_) ::munmap(const_cast<std::uint8_t*>(view_), size_);
  if (file_ >= 0) ::close(static_cast<int>(file_));
  view_ = nullptr;
  size_ = 0;
  file_ = -1;
  mapping_ = -1;
}

std::optional<ReadOnlyFileView> map_file_read_only(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      (st.st_uid != ::geteuid() && st.st_uid != 0)) {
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
