#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "mw/vcam/frame_ring.hpp"
#include "ring_file.hpp"

namespace mw::vcam {

namespace {
// A copy that overlapped the writer's reuse of its buffer is taken again this often before the
// reader gives up for this request (the next request will find a settled picture).
constexpr int kCopyAttempts = 3;
}  // namespace

FrameRingReader::FrameRingReader(FrameRingReader&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      view_(std::exchange(o.view_, nullptr)),
      size_(std::exchange(o.size_, 0)) {}

FrameRingReader& FrameRingReader::operator=(FrameRingReader&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
    view_ = std::exchange(o.view_, nullptr);
    size_ = std::exchange(o.size_, 0);
  }
  return *this;
}

FrameRingReader::~FrameRingReader() { close(); }

void FrameRingReader::close() {
  if (view_) ::munmap(const_cast<std::uint8_t*>(view_), size_);
  if (fd_ >= 0) ::close(fd_);
  view_ = nullptr;
  size_ = 0;
  fd_ = -1;
}

std::optional<FrameRingReader> open_frame_ring() { return open_frame_ring_at(frame_ring_path()); }

std::optional<FrameRingReader> open_frame_ring_at(const std::filesystem::path& path) {
  // Read-only, never through a link, and only a ring that we or the system wrote: a file that
  // another user planted is not a picture source.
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
  FrameRingReader reader;
  reader.fd_ = fd;
  reader.view_ = static_cast<const std::uint8_t*>(view);
  reader.size_ = size;
  return reader;
}

std::optional<FrameRingHeader> parse_ring_header(std::span<const std::uint8_t> view) {
  if (view.size() < kRingHeaderSize) return std::nullopt;
  const std::uint8_t* p = view.data();
  FrameRingHeader h;
  // The sequence before the front index, the reverse of the writer's order: a front index
  // newer than the sequence then always comes with a sequence change that the copy's re-check
  // in read_ring_frame sees. The front index is the writer's last store, so the buffer it
  // names is complete.
  h.sequence = detail::load_word_acquire(p + ring_offset::sequence);
  h.front_index = static_cast<std::uint32_t>(detail::load_word_acquire(p + ring_offset::front_index));
  h.magic = detail::load_u32(p + ring_offset::magic);
  h.version = detail::load_u32(p + ring_offset::version);
  h.width = detail::load_u32(p + ring_offset::width);
  h.height = detail::load_u32(p + ring_offset::height);
  h.fps = detail::load_u32(p + ring_offset::fps);
  h.stride = detail::load_u32(p + ring_offset::stride);
  if (h.magic != kRingMagic || h.version != kRingVersion) return std::nullopt;
  if (h.width < 1 || h.width > kRingMaxSide || h.height < 1 || h.height > kRingMaxSide) return std::nullopt;
  if (h.stride != h.width * 4u) return std::nullopt;
  if (h.front_index > 1) return std::nullopt;
  return h;
}

std::optional<RingFrameSizes> ring_frame_sizes(const FrameRingHeader& header,
                                               std::uint64_t file_length) {
  const std::uint64_t n = std::uint64_t{header.stride} * header.height;
  if (n == 0 || n > kRingMaxBuffer) return std::nullopt;
  if (file_length < 2 * n + kRingHeaderSize) return std::nullopt;
  const std::uint64_t start = kRingHeaderSize + (header.front_index == 0 ? 0 : n);
  if (start + n > file_length) return std::nullopt;
  return RingFrameSizes{n, start};
}

std::optional<RingFrame> read_ring_frame(const FrameRingReader& reader) {
  const auto view = reader.view();
  for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
    auto header = parse_ring_header(view);
    if (!header) return std::nullopt;
    auto sizes = ring_frame_sizes(*header, view.size());
    if (!sizes || header->sequence == 0) return std::nullopt;

    RingFrame frame;
    frame.pixels.resize(sizes->buffer_length);
    std::memcpy(frame.pixels.data(), view.data() + sizes->front_offset, sizes->buffer_length);
    // The writer reuses this buffer two publications later and announces the first of them
    // before it starts; an unchanged sequence proves the copy was not overwritten under us.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (detail::load_word_acquire(view.data() + ring_offset::sequence) != header->sequence) continue;

    frame.sequence = header->sequence;
    frame.version = header->version;
    frame.width = header->width;
    frame.height = header->height;
    frame.fps = header->fps;
    frame.stride = header->stride;
    frame.front_index = header->front_index;
    return frame;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> scale_bgra(std::span<const std::uint8_t> bytes, std::uint32_t sw,
                                     std::uint32_t sh, std::uint32_t dw, std::uint32_t dh) {
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return {};
  const std::uint64_t src_size = std::uint64_t{sw} * sh * 4;
  if (bytes.size() < src_size) return {};
  if (sw == dw && sh == dh) return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(src_size)};

  // Runs once per camera sample, so the boxes are worked out once per call, rows that repeat
  // (scaling up) are copied, and the truncating mean uses a reciprocal: (sum + 0.5) / count
  // lies at least 0.5 / count inside the right integer, far beyond double rounding.
  std::vector<std::uint8_t> out(std::size_t{dw} * dh * 4);
  std::vector<std::uint32_t> x0s(dw), widths(dw);
  std::vector<double> inv_widths(dw);
  for (std::uint64_t x = 0; x < dw; ++x) {
    const std::uint64_t x0 = sw * x / dw;
    const std::uint64_t x1 = std::min<std::uint64_t>(sw, std::max(sw * (x + 1) / dw, x0 + 1));
    x0s[x] = static_cast<std::uint32_t>(x0);
    widths[x] = static_cast<std::uint32_t>(x1 - x0);
    inv_widths[x] = 1.0 / static_cast<double>(x1 - x0);
  }
  const std::uint8_t* src = bytes.data();
  const std::size_t src_row = std::size_t{sw} * 4, dst_row = std::size_t{dw} * 4;
  std::vector<std::uint64_t> acc(src_row);
  std::uint64_t prev_y0 = ~std::uint64_t{0}, prev_y1 = 0;

  for (std::uint64_t y = 0; y < dh; ++y) {
    const std::uint64_t y0 = sh * y / dh;
    const std::uint64_t y1 = std::min<std::uint64_t>(sh, std::max(sh * (y + 1) / dh, y0 + 1));
    std::uint8_t* drow = out.data() + y * dst_row;
    if (y0 == prev_y0 && y1 == prev_y1) {
      std::memcpy(drow, drow - dst_row, dst_row);
      continue;
    }
    prev_y0 = y0;
    prev_y1 = y1;
    const std::uint64_t rows = y1 - y0;

    if (rows == 1) {
      const std::uint8_t* srow = src + y0 * src_row;
      for (std::uint32_t x = 0; x < dw; ++x) {
        const std::uint8_t* p = srow + std::size_t{x0s[x]} * 4;
        std::uint8_t* d = drow + std::size_t{x} * 4;
        if (widths[x] == 1) {
          std::memcpy(d, p, 4);
          continue;
        }
        std::uint32_t sum[4] = {0, 0, 0, 0};
        for (std::uint32_t k = 0; k < widths[x]; ++k, p += 4) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
          sum[3] += p[3];
        }
        for (int c = 0; c < 4; ++c) d[c] = static_cast<std::uint8_t>((sum[c] + 0.5) * inv_widths[x]);
      }
      continue;
    }

    // Several source rows: add them up column by column first.
    std::fill(acc.begin(), acc.end(), 0);
    for (std::uint64_t row = y0; row < y1; ++row) {
      const std::uint8_t* srow = src + row * src_row;
      for (std::size_t c = 0; c < src_row; ++c) acc[c] += srow[c];
    }
    const double inv_rows = 1.0 / static_cast<double>(rows);
    for (std::uint32_t x = 0; x < dw; ++x) {
      const std::uint64_t* a = acc.data() + std::size_t{x0s[x]} * 4;
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::uint32_t k = 0; k < widths[x]; ++k, a += 4) {
        sum[0] += a[0];
        sum[1] += a[1];
        sum[2] += a[2];
        sum[3] += a[3];
      }
      const double inv = inv_rows * inv_widths[x];
      std::uint8_t* d = drow + std::size_t{x} * 4;
      for (int c = 0; c < 4; ++c) d[c] = static_cast<std::uint8_t>((static_cast<double>(sum[c]) + 0.5) * inv);
    }
  }
  return out;
}

}  // namespace mw::vcam
