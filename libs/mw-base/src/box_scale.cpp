#include "mw/base/box_scale.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>
#include <utility>

namespace mw {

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
// are 1:1, 1:2, 2:3 and their inverses apart; With sw / dw == P / Q the column boxes repeat every
// Q target pixels, P source pixels further on, so each kernel's boxes are compile-time constants
// and the compiler turns the loop over periods into vector shuffles.
// 8:3 is a 2560-pixel-wide window's thumbnail; 6:5 a 1920-pixel desktop shared at 1600.
constexpr std::pair<int, int> kPeriodicRatios[] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {3, 2}, {4, 3}, {8, 3},
                                                   {6, 5}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {3, 4}};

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

}  // namespace

// What a scaling works from, and the buffers its rows reuse, so the row step never allocates.
struct BoxScaler::State {
  std::uint64_t sw = 0, sh = 0, dw = 0, dh = 0;
  ScaledLayout layout = ScaledLayout::bgra;
  int p = 0, q = 0;  // reduced column ratio when it has a kernel, else 0
  std::vector<ColumnBox> cols;
  std::uint64_t max_width = 1, min_rows = 1;
  // Boxes above kFastMaxArea pixels: 64-bit sums and a reciprocal, row by row.
  bool large = false;
  std::vector<std::uint64_t> large_sums;
  // Words, so that the 16-bit sums can be read four at a time as PixelSums.
  std::vector<std::uint64_t> column_sums;  // sw words: one target row's source rows added up
  std::vector<std::uint64_t> box_sums;     // dw words
  // Per target byte, the multiplier for its box: [0] for boxes min_rows high, [1] one higher;
  // 16-bit ones when every box has at most kNarrowMaxArea pixels.
  bool narrow = false;
  bool built[2] = {false, false};
  std::vector<std::uint16_t> narrow_multipliers[2];
  std::vector<std::uint32_t> multipliers[2];
  std::vector<std::uint8_t> bgra_row;  // a BGRA target row on its way to RGB
};

namespace {

using State = BoxScaler::State;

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
inline void box_sums(State& s, std::index_sequence<K...>) {
  const auto* in = reinterpret_cast<const PixelSums*>(s.column_sums.data());
  auto* out = reinterpret_cast<PixelSums*>(s.box_sums.data());
  const bool done = ((s.p == kPeriodicRatios[K].first && s.q == kPeriodicRatios[K].second &&
                      (box_sums_periodic<kPeriodicRatios[K].first, kPeriodicRatios[K].second>(
                           in, out, s.dw / static_cast<std::uint64_t>(s.q),
                           std::make_integer_sequence<int, kPeriodicRatios[K].second>{}),
                       true)) ||
                     ...);
  if (done) return;
  for (std::uint64_t x = 0; x < s.dw; ++x) {
    const ColumnBox b = s.cols[x];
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
inline void replicate(const std::uint8_t* in, std::uint8_t* out, const State& s,
                      std::index_sequence<K...>) {
  const bool done =
      ((kPeriodicRatios[K].first <= kPeriodicRatios[K].second && s.p == kPeriodicRatios[K].first &&
        s.q == kPeriodicRatios[K].second &&
        (replicate_periodic<kPeriodicRatios[K].first, kPeriodicRatios[K].second>(
             in, out, s.dw / static_cast<std::uint64_t>(s.q)),
         true)) ||
       ...);
  if (!done)
    for (std::uint64_t x = 0; x < s.dw; ++x)
      std::memcpy(out + x * 4, in + std::size_t{s.cols[x].start} * 4, 4);
}

inline void bgra_to_rgb(const std::uint8_t* __restrict in, std::uint8_t* __restrict out,
                        std::uint64_t pixels) {
  for (std::uint64_t p = 0; p < pixels; ++p, in += 4, out += 3) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
  }
}

// One target row whose boxes have at most kFastMaxArea pixels: its source rows added up in 16
// bits, the boxes' columns added up, each sum divided by its box's size. Built for the vector
// units the machine has.
// (flatten pulls the kernels into each clone; clang, used only for fuzzing, refuses it there.
// Clones need the loader's indirect functions, which PE targets lack: there it is built once.
// Under ThreadSanitizer too, as the clones' resolver is instrumented and the loader runs it
// before the sanitizer's runtime is up, which crashes every program that links this file.)
#if !defined(__ELF__) || defined(__SANITIZE_THREAD__)
__attribute__((flatten))
#elif defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#else
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"), flatten))
#endif
void scale_small_row(State& s, Span rows, const std::uint8_t* first, std::size_t stride, std::uint8_t* out) {
  constexpr auto kinds = std::make_index_sequence<std::size(kPeriodicRatios)>{};
  const std::size_t src_row = s.sw * 4, dst_row = s.dw * 4;
  const bool rgb = s.layout == ScaledLayout::rgb;
  std::uint8_t* __restrict drow = rgb ? s.bgra_row.data() : out;
  if (rows.count == 1 && s.max_width == 1) {
    if (rgb && s.sw == s.dw) {  // only the byte order changes
      bgra_to_rgb(first, out, s.dw);
      return;
    }
    replicate(first, drow, s, kinds);
  } else {
    auto* __restrict sums = reinterpret_cast<std::uint16_t*>(s.column_sums.data());
    const auto* __restrict boxes = reinterpret_cast<const std::uint16_t*>(s.box_sums.data());
    if (rows.count == 1) {
      for (std::size_t c = 0; c < src_row; ++c) sums[c] = first[c];
    } else {
      const std::uint8_t* second = first + stride;
      for (std::size_t c = 0; c < src_row; ++c)
        sums[c] = static_cast<std::uint16_t>(first[c] + second[c]);
    }
    for (std::uint64_t r = 2; r < rows.count; ++r) {
      const std::uint8_t* more = first + r * stride;
      for (std::size_t c = 0; c < src_row; ++c)
        sums[c] = static_cast<std::uint16_t>(sums[c] + more[c]);
    }
    box_sums(s, kinds);

    // Box heights are floor(sh / dh) or one more (1 when scaling up): one multiplier table each.
    const std::size_t slot = rows.count - s.min_rows;
    if (!s.built[slot]) {
      s.built[slot] = true;
      std::uint32_t by_width[kFastMaxArea + 1] = {};
      for (std::uint64_t w = 1; w <= s.max_width; ++w)
        by_width[w] = s.narrow ? narrow_multiplier(rows.count * w) : div_multiplier(rows.count * w);
      for (std::uint64_t x = 0; x < s.dw; ++x)
        for (int c = 0; c < 4; ++c) {
          const std::uint32_t m = by_width[s.cols[x].count];
          if (s.narrow)
            s.narrow_multipliers[slot][x * 4 + c] = static_cast<std::uint16_t>(m);
          else
            s.multipliers[slot][x * 4 + c] = m;
        }
    }
    if (s.narrow) {
      const std::uint16_t* __restrict mul = s.narrow_multipliers[slot].data();
      for (std::size_t k = 0; k < dst_row; ++k) {
        const auto twice = static_cast<std::uint16_t>(boxes[k] << 1);
        drow[k] = static_cast<std::uint8_t>((std::uint32_t{twice} * mul[k]) >> 16);
      }
    } else {
      const std::uint32_t* __restrict mul = s.multipliers[slot].data();
      for (std::size_t k = 0; k < dst_row; ++k)
        drow[k] = static_cast<std::uint8_t>((std::uint32_t{boxes[k]} * mul[k]) >> kDivShift);
    }
  }
  if (rgb) bgra_to_rgb(drow, out, s.dw);
}

// Boxes too large for 16-bit sums (a picture shrunk more than 16 times): 64-bit sums and a
// reciprocal; (sum + 0.5) / count lies at least 0.5 / count inside the right integer, far beyond
// double rounding.
void scale_large_row(State& s, Span rows, const std::uint8_t* first, std::size_t stride, std::uint8_t* out) {
  const std::size_t src_row = s.sw * 4;
  const bool rgb = s.layout == ScaledLayout::rgb;
  std::uint8_t* drow = rgb ? s.bgra_row.data() : out;
  std::uint64_t* acc = s.large_sums.data();
  std::fill(s.large_sums.begin(), s.large_sums.end(), 0);
  for (std::uint64_t r = 0; r < rows.count; ++r) {
    const std::uint8_t* srow = first + r * stride;
    for (std::size_t c = 0; c < src_row; ++c) acc[c] += srow[c];
  }
  for (std::uint64_t x = 0; x < s.dw; ++x) {
    const std::uint64_t* a = acc + std::size_t{s.cols[x].start} * 4;
    std::uint64_t sum[4] = {0, 0, 0, 0};
    for (std::uint32_t k = 0; k < s.cols[x].count; ++k, a += 4)
      for (int c = 0; c < 4; ++c) sum[c] += a[c];
    const double inv = 1.0 / static_cast<double>(rows.count * s.cols[x].count);
    for (int c = 0; c < 4; ++c)
      drow[x * 4 + c] = static_cast<std::uint8_t>((static_cast<double>(sum[c]) + 0.5) * inv);
  }
  if (rgb) bgra_to_rgb(drow, out, s.dw);
}

}  // namespace

BoxScaler::BoxScaler(std::unique_ptr<State> state) : s_(std::move(state)) {}
BoxScaler::BoxScaler(BoxScaler&&) noexcept = default;
BoxScaler& BoxScaler::operator=(BoxScaler&&) noexcept = default;
BoxScaler::~BoxScaler() = default;

std::optional<BoxScaler> BoxScaler::plan(std::uint32_t sw, std::uint32_t sh, std::uint32_t dw,
                                         std::uint32_t dh, ScaledLayout layout) {
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return std::nullopt;
  // Sizes near 2^32 would wrap a plain w * h * 4.
  if (std::uint64_t{dw} * dh > std::vector<std::uint8_t>().max_size() / 4) return std::nullopt;
  auto s = std::make_unique<State>();
  s->sw = sw;
  s->sh = sh;
  s->dw = dw;
  s->dh = dh;
  s->layout = layout;

  // Column boxes by stepping floor(sw x / dw) along, without a divide per column.
  s->cols.resize(dw);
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
    s->cols[x] = {static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(x1 - x0)};
    x0 = next;
  }

  s->max_width = sw > dw ? (std::uint64_t{sw} + dw - 1) / dw : 1;
  const std::uint64_t max_rows = sh > dh ? (std::uint64_t{sh} + dh - 1) / dh : 1;
  if (layout == ScaledLayout::rgb) s->bgra_row.resize(std::size_t{dw} * 4);
  if (s->max_width * max_rows > kFastMaxArea) {
    s->large = true;
    s->large_sums.resize(std::size_t{sw} * 4);
    return BoxScaler(std::move(s));
  }
  s->min_rows = sh > dh ? sh / dh : 1;
  const std::uint32_t g = std::gcd(sw, dw);
  for (const auto& [p, q] : kPeriodicRatios)
    if (static_cast<std::uint32_t>(p) == sw / g && static_cast<std::uint32_t>(q) == dw / g) {
      s->p = p;
      s->q = q;
    }
  s->narrow = s->max_width * max_rows <= kNarrowMaxArea;
  s->column_sums.resize(sw);
  s->box_sums.resize(dw);
  for (int slot = 0; slot < 2; ++slot) {
    if (s->narrow)
      s->narrow_multipliers[slot].resize(std::size_t{dw} * 4);
    else
      s->multipliers[slot].resize(std::size_t{dw} * 4);
  }
  return BoxScaler(std::move(s));
}

SourceRows BoxScaler::source_rows(std::uint32_t y) const {
  const Span rows = box(s_->sh, s_->dh, y);
  return {rows.start, rows.count};
}

std::size_t BoxScaler::source_row_bytes() const { return s_->sw * 4; }

std::size_t BoxScaler::target_row_bytes() const {
  return s_->dw * (s_->layout == ScaledLayout::rgb ? 3 : 4);
}

void BoxScaler::scale_row(std::uint32_t y, const std::uint8_t* rows, std::uint8_t* out) {
  scale_row(y, rows, source_row_bytes(), out);
}

void BoxScaler::scale_row(std::uint32_t y, const std::uint8_t* rows, std::size_t stride, std::uint8_t* out) {
  const Span span = box(s_->sh, s_->dh, y);
  if (s_->large)
    scale_large_row(*s_, span, rows, stride, out);
  else
    scale_small_row(*s_, span, rows, stride, out);
}

std::vector<std::uint8_t> box_scale_bgra(std::span<const std::uint8_t> bytes, std::uint32_t sw,
                                         std::uint32_t sh, std::uint32_t dw, std::uint32_t dh,
                                         ScaledLayout layout) {
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return {};
  if (std::uint64_t{sw} * sh > bytes.size() / 4) return {};
  if (sw == dw && sh == dh && layout == ScaledLayout::bgra)
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::size_t{sw} * sh * 4)};
  auto scaler = BoxScaler::plan(sw, sh, dw, dh, layout);
  if (!scaler) return {};
  const std::size_t src_row = scaler->source_row_bytes(), dst_row = scaler->target_row_bytes();
  std::vector<std::uint8_t> out(dst_row * dh);
  SourceRows prev{~std::uint64_t{0}, 0};
  for (std::uint32_t y = 0; y < dh; ++y) {
    const SourceRows rows = scaler->source_rows(y);
    std::uint8_t* drow = out.data() + std::size_t{y} * dst_row;
    if (rows == prev) {  // scaling up repeats whole rows
      std::memcpy(drow, drow - dst_row, dst_row);
      continue;
    }
    prev = rows;
    scaler->scale_row(y, bytes.data() + rows.first * src_row, drow);
  }
  return out;
}

}  // namespace mw
