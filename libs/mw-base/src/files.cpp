#include "mw/base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace mw {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Opens a fresh temporary file beside `path`. O_EXCL means a name someone else planted
// (a file or a link) is never written through; we just pick the next name.
std::expected<std::pair<UniqueFd, std::filesystem::path>, std::error_code> open_temp(
    const std::filesystem::path& path, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  const std::string base = "." + path.filename().string() + "." + std::to_string(::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path tmp =
        path.parent_path() / (base + "." + std::to_string(counter.fetch_add(1)) + ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return std::pair{UniqueFd(fd), tmp};
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace

std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* data = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::error_code> write_all(int fd, std::string_view text) {
  return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes,
                                                       WriteOptions options) {
  if (path.filename().empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto temp = open_temp(path, options.owner_only ? 0600 : 0666);
  if (!temp) return std::unexpected(temp.error());
  auto& [fd, tmp_path] = *temp;
  auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
    fd.reset();
    ::unlink(tmp_path.c_str());
    return std::unexpected(ec);
  };
  if (auto w = write_all(fd.get(), bytes); !w) return fail(w.error());
  if (::fsync(fd.get()) != 0) return fail(last_error());
  if (::close(fd.release()) != 0) return fail(last_error());
  if (::rename(tmp_path.c_str(), path.c_str()) != 0) return fail(last_error());
  // The rename is durable only once the folder itself is flushed.
  std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd) ::fsync(dfd.get());
  return {};
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<UniqueFd, std::error_code> create_exclusive(const std::filesystem::path& path,
                                                          mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd) return std::unexpected(last_error());
  return fd;
}

std::expected<void, std::error_code> create_directories(const std::filesystem::path& path,
                                                        mode_t mode) {
  if (path.empty()) return {};
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (part == partial.root_path() || part.empty()) continue;
    if (::mkdir(partial.c_str(), mode) == 0) continue;
    if (errno != EEXIST) return std::unexpected(last_error());
    struct stat st {};
    if (::stat(partial.c_str(), &st) != 0) return std::unexpected(last_error());
    if (!S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  return {};
}

std::expected<SharedFile, SharedFileError> open_shared_file(const std::filesystem::path& path, mode_t file_mode,
                                                            mode_t folder_mode) {
  using Step = SharedFileError::Step;
  const std::filesystem::path folder = path.parent_path();
  if (auto made = create_directories(folder, folder_mode); !made) {
    return std::unexpected(SharedFileError{Step::Folder, made.error().value()});
  }
  // The file is made in the folder we checked, not wherever a planted link points.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat dst {};
  if (!dir || ::fstat(dir.get(), &dst) != 0) return std::unexpected(SharedFileError{Step::Folder, errno});
  if (dst.st_uid != ::geteuid() && dst.st_uid != 0) return std::unexpected(SharedFileError{Step::Folder, EPERM});

  const std::string name = path.filename().string();
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd file(::openat(dir.get(), name.c_str(), flags | O_CREAT | O_EXCL, file_mode));
  if (!file && errno == EEXIST) file = UniqueFd(::openat(dir.get(), name.c_str(), flags));
  struct stat st {};
  if (!file || ::fstat(file.get(), &st) != 0) return std::unexpected(SharedFileError{Step::File, errno});
  if (!S_ISREG(st.st_mode)) return std::unexpected(SharedFileError{Step::File, EINVAL});
  if (st.st_uid != ::geteuid()) return std::unexpected(SharedFileError{Step::OtherOwner, EPERM});
  // The umask may have narrowed a new file and an older build may have left another mode.
  if ((st.st_mode & 07777) != file_mode && ::fchmod(file.get(), file_mode) != 0) {
    return std::unexpected(SharedFileError{Step::File, errno});
  }
  return SharedFile{std::move(file), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace mw
