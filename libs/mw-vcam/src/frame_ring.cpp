#include "mw/vcam/frame_ring.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "mw/base/files.hpp"
#include "ring_file.hpp"

namespace mw::vcam {

namespace detail {
std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }
}  // namespace detail

namespace {

using detail::os_error_text;

// Readers in other processes (the camera service) only need to read; nobody else may write.
constexpr mode_t kRingFileMode = 0644;
constexpr mode_t kRingFolderMode = 0755;

}  // namespace

// ---- FrameRingWriter ------------------------------------------------------------------------

FrameRingWriter::FrameRingWriter(FrameRingWriter&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      view_(std::exchange(o.view_, nullptr)),
      view_size_(std::exchange(o.view_size_, 0)),
      frames_written_(o.frames_written_),
      width_(o.width_),
      height_(o.height_),
      fps_(o.fps_),
      front_index_(o.front_index_) {}

FrameRingWriter& FrameRingWriter::operator=(FrameRingWriter&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
    view_ = std::exchange(o.view_, nullptr);
    view_size_ = std::exchange(o.view_size_, 0);
    frames_written_ = o.frames_written_;
    width_ = o.width_;
    height_ = o.height_;
    fps_ = o.fps_;
    front_index_ = o.front_index_;
  }
  return *this;
}

FrameRingWriter::~FrameRingWriter() { close(); }

// Unmaps, then closes; each step is attempted and failures are ignored.
void FrameRingWriter::close() {
  if (view_) ::munmap(view_, view_size_);
  if (fd_ >= 0) ::close(fd_);
  view_ = nullptr;
  view_size_ = 0;
  fd_ = -1;
}

void FrameRingWriter::publish_with(const std::function<void(std::uint8_t* back)>& fill) {
  const std::uint32_t back = front_index_ ^ 1u;
  const std::size_t n = picture_bytes();
  // The previous publication's header must be visible before the old front buffer is reused,
  // so that a reader which re-checks the sequence after its copy notices the overwrite.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  fill(view_ + kRingHeaderSize + n * back);
  ++frames_written_;
  front_index_ = back;

  // Pixels first, then the header; the sequence before the front index.
  std::atomic_thread_fence(std::memory_order_release);
  detail::store_word_release(view_ + ring_offset::magic,
                             std::uint64_t{kRingMagic} | (std::uint64_t{kRingVersion} << 32));
  const std::uint32_t fields[4] = {width_, height_, fps_, width_ * 4};
  std::memcpy(view_ + ring_offset::width, fields, sizeof fields);
  detail::store_word_release(view_ + ring_offset::sequence, frames_written_);
  detail::store_word_release(view_ + ring_offset::front_index, std::uint64_t{back});
}

std::expected<void, std::string> write_ring_frame(FrameRingWriter& writer,
                                                  std::span<const std::uint8_t> picture) {
  const std::size_t expected = writer.picture_bytes();
  if (picture.size() != expected) {
    return std::unexpected(fmt::format("frame is {} bytes, expected {}", picture.size(), expected));
  }
  writer.publish_with([&](std::uint8_t* back) { std::memcpy(back, picture.data(), expected); });
  return {};
}

std::expected<FrameRingWriter, std::string> create_frame_ring(std::uint32_t width,
                                                              std::uint32_t height,
                                                              std::uint32_t fps) {
  return create_frame_ring_at(frame_ring_path(), width, height, fps);
}

std::expected<FrameRingWriter, std::string> create_frame_ring_at(const std::filesystem::path& path,
                                                                 std::uint32_t width,
                                                                 std::uint32_t height,
                                                                 std::uint32_t fps) {
  if (width == 0 || height == 0) return std::unexpected(std::string("frame size must be non-zero"));
  if (width > kRingMaxSide || height > kRingMaxSide) {
    return std::unexpected(fmt::format("frame size {}x{} exceeds the {}-pixel ring limit", width,
                                       height, kRingMaxSide));
  }

  // Readable by the camera service, writable by us alone; never through a link.
  auto opened = mw::open_shared_file(path, kRingFileMode, kRingFolderMode);
  if (!opened) return std::unexpected(mw::shared_file_error_text(path, opened.error(), "CreateFileW failed: "));
  UniqueFd file = std::move(opened->fd);

  const std::uint64_t needed = kRingHeaderSize + std::uint64_t{width} * height * 8;
  if (opened->size < needed && ::ftruncate(file.get(), static_cast<off_t>(needed)) != 0) {
    return std::unexpected(fmt::format("grow ring to {} bytes failed: {}", needed, os_error_text(errno)));
  }

  void* view = ::mmap(nullptr, needed, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
  if (view == MAP_FAILED) return std::unexpected(std::string("MapViewOfFile returned null"));

  FrameRingWriter writer;
  writer.fd_ = file.release();
  writer.view_ = static_cast<std::uint8_t*>(view);
  writer.view_size_ = needed;
  writer.width_ = width;
  writer.height_ = height;
  writer.fps_ = fps;

  const std::uint32_t head[6] = {kRingMagic, kRingVersion, width, height, fps, width * 4};
  std::memcpy(writer.view_, head, sizeof head);
  std::memset(writer.view_ + ring_offset::sequence, 0, 16);
  return writer;
}

}  // namespace mw::vcam
