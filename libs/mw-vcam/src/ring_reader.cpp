#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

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
    const std::uint8_t* front = view.data() + sizes->front_offset;
    frame.pixels.assign(front, front + sizes->buffer_length);  // one pass: no zero fill first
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

namespace {

// One target pixel's run of source pixels along one axis.
struct Span {
  std::uint64_t start = 0, count = 0;
  bool operator==(const Span&) const = default;
};

constexpr Span box(std::uint64_t src, std::uint64_t dst, std::uint64_t i) {
  const std::uint64_t a = src * i / dst;
  return {a, std::min(src, std::max(src * (i + 1) / dst, a + 1)) - a};
}

// The truncating mean without a divide: floor(s / n) == (s * m) >> 24 with m = ceil(2^24 / n),
// for every sum 0 <= s <= 255 n that a box of n pixels can hold. With m n = 2^24 + e the product
// is 2^24 (s / n + s e / (n 2^24)), and the excess stays short of the next integer while s e <
// 2^24 for the worst s, 255 n - 1 (remainder n - 1); s * m must also fit 32 bits. Checked below
// for every n the fast path meets, which also keeps every box sum inside 16 bits.
constexpr unsigned kDivShift = 24;
constexpr std::uint64_t kFastMaxArea = 256;

constexpr std::uint32_t div_multiplier(std::uint64_t n) {
  return static_cast<std::uint32_t>(((std::uint64_t{1} << kDivShift) + n - 1) / n);
}

constexpr bool division_exact_up_to(std::uint64_t max_n) {
  for (std::uint64_t n = 1; n <= max_n; ++n) {
    const std::uint64_t m = div_multiplier(n), e = m * n - (std::uint64_t{1} << kDivShift);
    if (255 * n * m >= (std::uint64_t{1} << 32)) return false;
    if ((255 * n - 1) * e >= (std::uint64_t{1} << kDivShift)) return false;
  }
  return true;
}
static_assert(division_exact_up_to(kFastMaxArea));
static_assert(kFastMaxArea * 255 <= 0xFFFF);

// Small boxes (most camera size pairs) divide in 16-bit lanes, twice as many per instruction:
// floor(s / n) == (2 s * m) >> 16 with m = ceil(2^15 / n), the same bound with 2^15; 2 s still
// fits 16 bits.
constexpr std::uint64_t kNarrowMaxArea = 16;

constexpr std::uint16_t narrow_multiplier(std::uint64_t n) {
  return static_cast<std::uint16_t>(((std::uint64_t{1} << 15) + n - 1) / n);
}

constexpr bool narrow_division_exact_up_to(std::uint64_t max_n) {
  for (std::uint64_t n = 1; n <= max_n; ++n) {
    const std::uint64_t m = narrow_multiplier(n), e = m * n - (std::uint64_t{1} << 15);
    if (2 * 255 * n > 0xFFFF || (255 * n - 1) * e >= (std::uint64_t{1} << 15)) return false;
  }
  return true;
}
static_assert(narrow_division_exact_up_to(kNarrowMaxArea));

// A pixel's four 16-bit channel sums read as one word: adding words adds the channels, and no
// box sum of the fast path carries out of its lane.
using PixelSums = std::uint64_t __attribute__((may_alias));

// Column ratios (source : target, reduced) with a kernel of their own: the usual camera sizes
// are 1:1, 1:2, 2:3 and their inverses apart. With sw / dw == P / Q the column boxes repeat every
// Q target pixels, P source pixels further on, so each kernel's boxes are compile-time constants
// and the compiler turns the loop over periods into vector shuffles.
constexpr std::pair<int, int> kPeriodicRatios[] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {3, 2}, {4, 3},
                                                   {1, 2}, {1, 3}, {1, 4}, {2, 3}, {3, 4}};

template <int P, int Q>
struct Period {
  int x0[Q], w[Q];
};

template <int P, int Q>
constexpr Period<P, Q> period() {
  Period<P, Q> p{};
  for (int i = 0; i < Q; ++i) {
    const Span b = box(P, Q, static_cast<std::uint64_t>(i));
    p.x0[i] = static_cast<int>(b.start);
    p.w[i] = static_cast<int>(b.count);
  }
  return p;
}

struct ColumnBox {
  std::uint32_t start = 0, count = 0;
};

// What one call works from; the buffers are the caller's, so the row loop never allocates.
struct Plan {
  const std::uint8_t* src = nullptr;
  std::uint8_t* out = nullptr;
  std::uint64_t sw = 0, sh = 0, dw = 0, dh = 0;
  int p = 0, q = 0;  // reduced column ratio when it has a kernel, else 0
  const ColumnBox* cols = nullptr;
  std::uint64_t max_width = 1, min_rows = 1;
  std::uint16_t* column_sums = nullptr;  // sw * 4: one target row's source rows added up
  std::uint16_t* box_sums = nullptr;     // dw * 4
  // Per target byte, the multiplier for its box: [0] for boxes min_rows high, [1] one higher;
  // 16-bit ones when every box has at most kNarrowMaxArea pixels.
  bool narrow = false;
  std::uint16_t* narrow_multipliers[2] = {nullptr, nullptr};
  std::uint32_t* multipliers[2] = {nullptr, nullptr};
};

// One target pixel's box, the source words named one by one.
template <int P, int Q, int I, int... J>
inline PixelSums box_sum(const PixelSums* s, std::integer_sequence<int, J...>) {
  constexpr Period<P, Q> pat = period<P, Q>();
  return (PixelSums{0} + ... + s[pat.x0[I] + J]);
}

// Straight-line code for one period, so that the loop over periods is the one the vectoriser
// sees.
template <int P, int Q, int... I>
inline void box_sums_periodic(const PixelSums* __restrict in, PixelSums* __restrict out,
                              std::size_t periods, std::integer_sequence<int, I...>) {
  constexpr Period<P, Q> pat = period<P, Q>();
  for (std::size_t t = 0; t < periods; ++t) {
    const PixelSums* s = in + t * P;
    ((out[t * Q + I] = box_sum<P, Q, I>(s, std::make_integer_sequence<int, pat.w[I]>{})), ...);
  }
}

template <std::size_t... K>
inline void box_sums(const Plan& plan, std::index_sequence<K...>) {
  const auto* in = reinterpret_cast<const PixelSums*>(plan.column_sums);
  auto* out = reinterpret_cast<PixelSums*>(plan.box_sums);
  const bool done = ((plan.p == kPeriodicRatios[K].first && plan.q == kPeriodicRatios[K].second &&
                      (box_sums_periodic<kPeriodicRatios[K].first, kPeriodicRatios[K].second>(
                           in, out, plan.dw / static_cast<std::uint64_t>(plan.q),
                           std::make_integer_sequence<int, kPeriodicRatios[K].second>{}),
                       true)) ||
                     ...);
  if (done) return;
  for (std::uint64_t x = 0; x < plan.dw; ++x) {
    const ColumnBox b = plan.cols[x];
    PixelSums sum = 0;
    for (std::uint32_t k = 0; k < b.count; ++k) sum += in[b.start + k];
    out[x] = sum;
  }
}

// Scaling one source row up (or across at 1:1): every target pixel is a source pixel.
template <int P, int Q>
inline void replicate_periodic(const std::uint8_t* __restrict in, std::uint8_t* __restrict out,
                               std::size_t periods) {
  constexpr Period<P, Q> pat = period<P, Q>();
  for (std::size_t t = 0; t < periods; ++t) {
    const std::uint8_t* s = in + t * (P * 4);
    std::uint8_t* d = out + t * (Q * 4);
#pragma GCC unroll 8
    for (int i = 0; i < Q; ++i)
#pragma GCC unroll 4
      for (int c = 0; c < 4; ++c) d[i * 4 + c] = s[pat.x0[i] * 4 + c];
  }
}

template <std::size_t... K>
inline void replicate(const std::uint8_t* in, std::uint8_t* out, const Plan& plan,
                      std::index_sequence<K...>) {
  const bool done =
      ((kPeriodicRatios[K].first <= kPeriodicRatios[K].second && plan.p == kPeriodicRatios[K].first &&
        plan.q == kPeriodicRatios[K].second &&
        (replicate_periodic<kPeriodicRatios[K].first, kPeriodicRatios[K].second>(
             in, out, plan.dw / static_cast<std::uint64_t>(plan.q)),
         true)) ||
       ...);
  if (!done)
    for (std::uint64_t x = 0; x < plan.dw; ++x)
      std::memcpy(out + x * 4, in + std::size_t{plan.cols[x].start} * 4, 4);
}

// Every box of at most kFastMaxArea pixels, one target row at a time: its source rows added up
// in 16 bits, the boxes' columns added up, each sum divided by its box's size. Built for the
// vector units the machine has.
// (flatten pulls the kernels into each clone; clang, used only for fuzzing, refuses it there.)
#if defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#else
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"), flatten))
#endif
void scale_small_boxes(const Plan& plan) {
  constexpr auto kinds = std::make_index_sequence<std::size(kPeriodicRatios)>{};
  const std::size_t src_row = plan.sw * 4, dst_row = plan.dw * 4;
  bool built[2] = {false, false};
  std::uint32_t by_width[kFastMaxArea + 1] = {};
  std::uint16_t* __restrict sums = plan.column_sums;
  const std::uint16_t* __restrict boxes = plan.box_sums;
  Span prev{~std::uint64_t{0}, 0};
  for (std::uint64_t y = 0; y < plan.dh; ++y) {
    const Span rows = box(plan.sh, plan.dh, y);
    std::uint8_t* __restrict drow = plan.out + y * dst_row;
    if (rows == prev) {  // scaling up repeats whole rows
      std::memcpy(drow, drow - dst_row, dst_row);
      continue;
    }
    prev = rows;
    const std::uint8_t* first = plan.src + rows.start * src_row;
    if (rows.count == 1 && plan.max_width == 1) {
      replicate(first, drow, plan, kinds);
      continue;
    }

    if (rows.count == 1) {
      for (std::size_t c = 0; c < src_row; ++c) sums[c] = first[c];
    } else {
      const std::uint8_t* second = first + src_row;
      for (std::size_t c = 0; c < src_row; ++c)
        sums[c] = static_cast<std::uint16_t>(first[c] + second[c]);
    }
    for (std::uint64_t r = 2; r < rows.count; ++r) {
      const std::uint8_t* more = first + r * src_row;
      for (std::size_t c = 0; c < src_row; ++c)
        sums[c] = static_cast<std::uint16_t>(sums[c] + more[c]);
    }
    box_sums(plan, kinds);

    // Box heights are floor(sh / dh) or one more (1 when scaling up): one multiplier table each.
    const std::size_t slot = rows.count - plan.min_rows;
    if (!built[slot]) {
      built[slot] = true;
      for (std::uint64_t w = 1; w <= plan.max_width; ++w)
        by_width[w] = plan.narrow ? narrow_multiplier(rows.count * w) : div_multiplier(rows.count * w);
      for (std::uint64_t x = 0; x < plan.dw; ++x)
        for (int c = 0; c < 4; ++c) {
          const std::uint32_t m = by_width[plan.cols[x].count];
          if (plan.narrow)
            plan.narrow_multipliers[slot][x * 4 + c] = static_cast<std::uint16_t>(m);
          else
            plan.multipliers[slot][x * 4 + c] = m;
        }
    }
    if (plan.narrow) {
      const std::uint16_t* __restrict mul = plan.narrow_multipliers[slot];
      for (std::size_t k = 0; k < dst_row; ++k) {
        const auto twice = static_cast<std::uint16_t>(boxes[k] << 1);
        drow[k] = static_cast<std::uint8_t>((std::uint32_t{twice} * mul[k]) >> 16);
      }
    } else {
      const std::uint32_t* __restrict mul = plan.multipliers[slot];
      for (std::size_t k = 0; k < dst_row; ++k)
        drow[k] = static_cast<std::uint8_t>((std::uint32_t{boxes[k]} * mul[k]) >> kDivShift);
    }
  }
}

// Boxes too large for 16-bit sums (a picture shrunk more than 16 times): 64-bit sums and a
// reciprocal; (sum + 0.5) / count lies at least 0.5 / count inside the right integer, far beyond
// double rounding.
void scale_large_boxes(const std::uint8_t* src, std::uint8_t* out, std::uint64_t sw,
                       std::uint64_t sh, std::uint64_t dw, std::uint64_t dh, const ColumnBox* cols) {
  const std::size_t src_row = sw * 4, dst_row = dw * 4;
  std::vector<std::uint64_t> acc(src_row);
  for (std::uint64_t y = 0; y < dh; ++y) {
    const Span rows = box(sh, dh, y);
    std::fill(acc.begin(), acc.end(), 0);
    for (std::uint64_t r = rows.start; r < rows.start + rows.count; ++r) {
      const std::uint8_t* srow = src + r * src_row;
      for (std::size_t c = 0; c < src_row; ++c) acc[c] += srow[c];
    }
    std::uint8_t* drow = out + y * dst_row;
    for (std::uint64_t x = 0; x < dw; ++x) {
      const std::uint64_t* a = acc.data() + std::size_t{cols[x].start} * 4;
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::uint32_t k = 0; k < cols[x].count; ++k, a += 4)
        for (int c = 0; c < 4; ++c) sum[c] += a[c];
      const double inv = 1.0 / static_cast<double>(rows.count * cols[x].count);
      for (int c = 0; c < 4; ++c)
        drow[x * 4 + c] = static_cast<std::uint8_t>((static_cast<double>(sum[c]) + 0.5) * inv);
    }
  }
}

}  // namespace

std::vector<std::uint8_t> scale_bgra(std::span<const std::uint8_t> bytes, std::uint32_t sw,
                                     std::uint32_t sh, std::uint32_t dw, std::uint32_t dh) {
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return {};
  // Sizes near 2^32 would wrap a plain w * h * 4.
  const std::uint64_t src_pixels = std::uint64_t{sw} * sh, dst_pixels = std::uint64_t{dw} * dh;
  if (src_pixels > bytes.size() / 4) return {};
  const std::size_t src_size = src_pixels * 4;
  if (sw == dw && sh == dh)
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(src_size)};
  std::vector<std::uint8_t> out;
  if (dst_pixels > out.max_size() / 4) return {};
  out.resize(dst_pixels * 4);

  // Column boxes by stepping floor(sw x / dw) along, without a divide per column.
  std::vector<ColumnBox> cols(dw);
  const std::uint64_t step = sw / dw, rem = sw % dw;
  std::uint64_t x0 = 0, r = 0;
  for (std::uint64_t x = 0; x < dw; ++x) {
    std::uint64_t next = x0 + step;
    r += rem;
    if (r >= dw) {
      r -= dw;
      ++next;
    }
    const std::uint64_t x1 = std::min<std::uint64_t>(sw, std::max(next, x0 + 1));
    cols[x] = {static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(x1 - x0)};
    x0 = next;
  }

  const std::uint64_t max_width = sw > dw ? (std::uint64_t{sw} + dw - 1) / dw : 1;
  const std::uint64_t max_rows = sh > dh ? (std::uint64_t{sh} + dh - 1) / dh : 1;
  if (max_width * max_rows > kFastMaxArea) {
    scale_large_boxes(bytes.data(), out.data(), sw, sh, dw, dh, cols.data());
    return out;
  }

  Plan plan;
  plan.src = bytes.data();
  plan.out = out.data();
  plan.sw = sw;
  plan.sh = sh;
  plan.dw = dw;
  plan.dh = dh;
  plan.cols = cols.data();
  plan.max_width = max_width;
  plan.min_rows = sh > dh ? sh / dh : 1;
  const std::uint32_t g = std::gcd(sw, dw);
  for (const auto& [p, q] : kPeriodicRatios)
    if (static_cast<std::uint32_t>(p) == sw / g && static_cast<std::uint32_t>(q) == dw / g) {
      plan.p = p;
      plan.q = q;
    }
  plan.narrow = max_width * max_rows <= kNarrowMaxArea;
  // One scratch block for the row buffers; operator new's alignment suits the word-wide reads
  // of the column sums, and every offset below is a multiple of 8 bytes.
  const std::size_t n_sums = std::size_t{sw} * 4, n_boxes = std::size_t{dw} * 4;
  auto scratch = std::make_unique_for_overwrite<std::byte[]>(2 * n_sums + 2 * n_boxes + 8 * n_boxes);
  plan.column_sums = reinterpret_cast<std::uint16_t*>(scratch.get());
  plan.box_sums = reinterpret_cast<std::uint16_t*>(scratch.get() + 2 * n_sums);
  std::byte* tables = scratch.get() + 2 * n_sums + 2 * n_boxes;
  plan.multipliers[0] = reinterpret_cast<std::uint32_t*>(tables);
  plan.multipliers[1] = reinterpret_cast<std::uint32_t*>(tables + 4 * n_boxes);
  plan.narrow_multipliers[0] = reinterpret_cast<std::uint16_t*>(tables);
  plan.narrow_multipliers[1] = reinterpret_cast<std::uint16_t*>(tables + 2 * n_boxes);
  scale_small_boxes(plan);
  return out;
}

}  // namespace mw::vcam
