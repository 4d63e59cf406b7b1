// I420 to 0x00RRGGBB. This runs over every pixel of every camera picture. The arithmetic is the
// single-precision one the pictures are defined by, operation for operation, so every path below
// gives exactly what yuv_to_pixel gives. The file is built with -O3 and -ffp-contract=off: no
// multiply-add may be fused, on any path, or the last bit of a channel could differ.
#include "mw/vcam/h264_decoder.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 intrinsics start from self-initialised "undefined" vectors and are then
// reported as uninitialised where they are inlined (a false alarm, fixed in GCC 13).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
#endif

namespace mw::vcam {

namespace {
constexpr float kY = 1.1643835f;
constexpr float kRv = 1.5960267f;
constexpr float kGu = 0.39176223f;
constexpr float kGv = 0.81296754f;
constexpr float kBu = 2.0172319f;

inline std::uint32_t channel(float v) {
  v = v < 0.0f ? 0.0f : v;
  v = v > 255.0f ? 255.0f : v;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
}

inline std::uint32_t pack(float yy, float rv, float gu, float gv, float bu) {
  return (channel(yy + rv) << 16) | (channel((yy - gu) - gv) << 8) | channel(yy + bu);
}

inline std::uint32_t pixel(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  const float fu = static_cast<float>(int{u} - 128);
  const float fv = static_cast<float>(int{v} - 128);
  return pack(static_cast<float>(int{y} - 16) * kY, kRv * fv, kGu * fu, kGv * fv, kBu * fu);
}

// Rows [first, last) of the picture; `out` is the whole picture's first pixel.
using RowsFn = void (*)(const I420View&, std::uint32_t first, std::uint32_t last, std::uint32_t* out);

// The portable loop: a pair of pixels with their shared chroma sample per step, for the
// vectoriser's baseline instruction set.
void rows_portable(const I420View& p, std::uint32_t first, std::uint32_t last, std::uint32_t* out) {
  const std::uint32_t w = p.width;
  const std::uint32_t pairs = w / 2;
  for (std::uint32_t row = first; row < last; ++row) {
    const std::uint8_t* __restrict u = p.u + std::size_t(row / 2) * p.uv_stride;
    const std::uint8_t* __restrict v = p.v + std::size_t(row / 2) * p.uv_stride;
    const std::uint8_t* __restrict y = p.y + std::size_t(row) * p.y_stride;
    std::uint32_t* __restrict o = out + std::size_t(row) * w;
    for (std::uint32_t c = 0; c < pairs; ++c) {
      const float fu = static_cast<float>(int{u[c]} - 128);
      const float fv = static_cast<float>(int{v[c]} - 128);
      const float rv = kRv * fv, gu = kGu * fu, gv = kGv * fv, bu = kBu * fu;
      o[2 * c] = pack(static_cast<float>(int{y[2 * c]} - 16) * kY, rv, gu, gv, bu);
      o[2 * c + 1] = pack(static_cast<float>(int{y[2 * c + 1]} - 16) * kY, rv, gu, gv, bu);
    }
    if (w & 1) o[w - 1] = pixel(y[w - 1], u[pairs], v[pairs]);
  }
}

// The columns a vector loop left over, one pixel at a time.
inline void row_tail(const I420View& p, std::uint32_t row, std::uint32_t from, std::uint32_t* out) {
  const std::uint8_t* u = p.u + std::size_t(row / 2) * p.uv_stride;
  const std::uint8_t* v = p.v + std::size_t(row / 2) * p.uv_stride;
  const std::uint8_t* y = p.y + std::size_t(row) * p.y_stride;
  std::uint32_t* o = out + std::size_t(row) * p.width;
  for (std::uint32_t x = from; x < p.width; ++x) o[x] = pixel(y[x], u[x / 2], v[x / 2]);
}

#if defined(__x86_64__)

// The vector paths work on the two rows that share a chroma row, so each chroma sample is
// widened and multiplied once for its four pixels. Clamping is done on the truncated integers
// by the saturating packs (signed 32 to 16, then to unsigned 8 bits): every channel lies well
// inside the 32-bit range before truncation, and truncating then saturating to 0..255 equals
// clamping to 0..255 in floating point then truncating. The packs leave each 128-bit lane as
// B0-3 R0-3 G0-3 G0-3, and one byte shuffle per lane makes B G R 0 of each pixel.
#define MW_PIXEL_ORDER 0, 8, 4, -128, 1, 9, 5, -128, 2, 10, 6, -128, 3, 11, 7, -128

// The chroma terms of a step, shared by its two rows.
struct Chroma8 {
  __m256 rv, gu, gv, bu;
  __m256i order;
};

__attribute__((target("avx2"), always_inline)) inline void eight_pixels(const std::uint8_t* y, const Chroma8& c,
                                                                        std::uint32_t* o) {
  const __m128i yb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y));
  const __m256 yy = _mm256_mul_ps(
      _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_cvtepu8_epi32(yb), _mm256_set1_epi32(16))), _mm256_set1_ps(kY));
  const __m256i r = _mm256_cvttps_epi32(_mm256_add_ps(yy, c.rv));
  const __m256i g = _mm256_cvttps_epi32(_mm256_sub_ps(_mm256_sub_ps(yy, c.gu), c.gv));
  const __m256i b = _mm256_cvttps_epi32(_mm256_add_ps(yy, c.bu));
  const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(b, r), _mm256_packs_epi32(g, g));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_shuffle_epi8(bytes, c.order));
}

__attribute__((target("avx2"))) void rows_avx2(const I420View& p, std::uint32_t first,
                                                 std::uint32_t last, std::uint32_t* out) {
  const std::uint32_t w = p.width;
  const std::uint32_t vec_end = w & ~7u;  // 8 pixels a step
  const __m256 krv = _mm256_set1_ps(kRv), kgu = _mm256_set1_ps(kGu),
               kgv = _mm256_set1_ps(kGv), kbu = _mm256_set1_ps(kBu);
  const __m256i c128 = _mm256_set1_epi32(128);
  const __m256i order = _mm256_setr_epi8(MW_PIXEL_ORDER, MW_PIXEL_ORDER);

  for (std::uint32_t row = first; row < last;) {
    // Both rows of the pair when the range holds both; a lone row otherwise.
    const std::uint32_t rows = (row % 2 == 0 && row + 1 < last) ? 2 : 1;
    const std::uint8_t* u = p.u + std::size_t(row / 2) * p.uv_stride;
    const std::uint8_t* v = p.v + std::size_t(row / 2) * p.uv_stride;
    const std::uint8_t* y0 = p.y + std::size_t(row) * p.y_stride;
    const std::uint8_t* y1 = y0 + p.y_stride;
    std::uint32_t* o0 = out + std::size_t(row) * w;
    std::uint32_t* o1 = o0 + w;
    for (std::uint32_t x = 0; x < vec_end; x += 8) {
      // Four chroma samples, each doubled for the two pixels beside each other.
      std::int32_t u4, v4;
      __builtin_memcpy(&u4, u + x / 2, 4);
      __builtin_memcpy(&v4, v + x / 2, 4);
      const __m128i ub = _mm_cvtsi32_si128(u4), vb = _mm_cvtsi32_si128(v4);
      const __m256 fu = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_unpacklo_epi8(ub, ub)), c128));
      const __m256 fv = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_unpacklo_epi8(vb, vb)), c128));
      const __m256 rv = _mm256_mul_ps(krv, fv), gu = _mm256_mul_ps(kgu, fu), gv = _mm256_mul_ps(kgv, fv),
                   bu = _mm256_mul_ps(kbu, fu);
      const Chroma8 c{rv, gu, gv, bu, order};
      eight_pixels(y0 + x, c, o0 + x);
      if (rows == 2) eight_pixels(y1 + x, c, o1 + x);
    }
    for (std::uint32_t k = 0; k < rows; ++k) row_tail(p, row + k, vec_end, out);
    row += rows;
  }
}

struct Chroma16 {
  __m512 rv, gu, gv, bu;
  __m512i order;
};

__attribute__((target("avx512f,avx512bw"), always_inline)) inline void sixteen_pixels(const std::uint8_t* y,
                                                                                      const Chroma16& c,
                                                                                      std::uint32_t* o) {
  const __m128i yb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  const __m512 yy = _mm512_mul_ps(
      _mm512_cvtepi32_ps(_mm512_sub_epi32(_mm512_cvtepu8_epi32(yb), _mm512_set1_epi32(16))), _mm512_set1_ps(kY));
  const __m512i r = _mm512_cvttps_epi32(_mm512_add_ps(yy, c.rv));
  const __m512i g = _mm512_cvttps_epi32(_mm512_sub_ps(_mm512_sub_ps(yy, c.gu), c.gv));
  const __m512i b = _mm512_cvttps_epi32(_mm512_add_ps(yy, c.bu));
  const __m512i bytes = _mm512_packus_epi16(_mm512_packs_epi32(b, r), _mm512_packs_epi32(g, g));
  _mm512_storeu_si512(o, _mm512_shuffle_epi8(bytes, c.order));
}

__attribute__((target("avx512f,avx512bw"))) void rows_avx512(const I420View& p, std::uint32_t first,
                                                               std::uint32_t last, std::uint32_t* out) {
  const std::uint32_t w = p.width;
  const std::uint32_t vec_end = w & ~15u;  // 16 pixels a step
  const __m512 krv = _mm512_set1_ps(kRv), kgu = _mm512_set1_ps(kGu),
               kgv = _mm512_set1_ps(kGv), kbu = _mm512_set1_ps(kBu);
  const __m512i c128 = _mm512_set1_epi32(128);
  const __m512i order = _mm512_broadcast_i32x4(_mm_setr_epi8(MW_PIXEL_ORDER));

  for (std::uint32_t row = first; row < last;) {
    const std::uint32_t rows = (row % 2 == 0 && row + 1 < last) ? 2 : 1;
    const std::uint8_t* u = p.u + std::size_t(row / 2) * p.uv_stride;
    const std::uint8_t* v = p.v + std::size_t(row / 2) * p.uv_stride;
    const std::uint8_t* y0 = p.y + std::size_t(row) * p.y_stride;
    const std::uint8_t* y1 = y0 + p.y_stride;
    std::uint32_t* o0 = out + std::size_t(row) * w;
    std::uint32_t* o1 = o0 + w;
    for (std::uint32_t x = 0; x < vec_end; x += 16) {
      const __m128i ub = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2));
      const __m128i vb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2));
      const __m512 fu = _mm512_cvtepi32_ps(_mm512_sub_epi32(_mm512_cvtepu8_epi32(_mm_unpacklo_epi8(ub, ub)), c128));
      const __m512 fv = _mm512_cvtepi32_ps(_mm512_sub_epi32(_mm512_cvtepu8_epi32(_mm_unpacklo_epi8(vb, vb)), c128));
      const __m512 rv = _mm512_mul_ps(krv, fv), gu = _mm512_mul_ps(kgu, fu), gv = _mm512_mul_ps(kgv, fv),
                   bu = _mm512_mul_ps(kbu, fu);
      const Chroma16 c{rv, gu, gv, bu, order};
      sixteen_pixels(y0 + x, c, o0 + x);
      if (rows == 2) sixteen_pixels(y1 + x, c, o1 + x);
    }
    for (std::uint32_t k = 0; k < rows; ++k) row_tail(p, row + k, vec_end, out);
    row += rows;
  }
}

#undef MW_PIXEL_ORDER

#endif  // __x86_64__

RowsFn rows_for(detail::ColourPath path) {
  switch (path) {
#if defined(__x86_64__)
    case detail::ColourPath::Avx512: return rows_avx512;
    case detail::ColourPath::Avx2: return rows_avx2;
#endif
    default: return rows_portable;
  }
}

detail::ColourPath widest_path() {
  for (auto path : {detail::ColourPath::Avx512, detail::ColourPath::Avx2}) {
    if (detail::colour_path_supported(path)) return path;
  }
  return detail::ColourPath::Portable;
}

}  // namespace

std::uint32_t yuv_to_pixel(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  const float yy = static_cast<float>(int{y} - 16) * kY;
  const float r = yy + kRv * static_cast<float>(int{v} - 128);
  const float g = yy - kGu * static_cast<float>(int{u} - 128) - kGv * static_cast<float>(int{v} - 128);
  const float b = yy + kBu * static_cast<float>(int{u} - 128);
  return (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

namespace detail {

bool colour_path_supported(ColourPath path) {
  switch (path) {
    case ColourPath::Portable: return true;
#if defined(__x86_64__)
    case ColourPath::Avx2: return __builtin_cpu_supports("avx2");
    case ColourPath::Avx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#endif
    default: return false;
  }
}

void i420_rows_on(ColourPath path, const I420View& picture, std::uint32_t first, std::uint32_t last,
                  std::uint32_t* out) {
  if (picture.width == 0 || last > picture.height) last = picture.height;
  if (picture.width == 0 || first >= last) return;
  rows_for(path)(picture, first, last, out);
}

}  // namespace detail

void i420_to_pixels(const I420View& p, std::uint32_t* out) {
  static const detail::ColourPath path = widest_path();
  detail::i420_rows_on(path, p, 0, p.height, out);
}

// ---- conversion on two threads ---------------------------------------------------------------

namespace detail {

namespace {
constexpr std::chrono::microseconds kSpinFor{50};

inline void pause() {
#if defined(__x86_64__)
  _mm_pause();
#endif
}
}  // namespace

// Everything below the mutex is shared by the caller and the helper. A band is claimed and
// reported under the lock, and only for the picture (generation) it belongs to, so a helper
// that wakes late can never touch a picture its caller has already returned with: the caller
// returns only once every claimed band of its picture is finished.
struct SplitConverter::State {
  std::mutex mutex;
  std::condition_variable wake;  // the helper: a new picture, or stop
  std::condition_variable done;  // the caller: the last band is finished
  I420View picture{};
  std::uint32_t* out = nullptr;
  std::uint32_t band_rows = 0, bands = 0, next = 0;
  // Written under the lock; also read without it by a caller that spins for the last band.
  std::atomic<std::uint32_t> finished{0};
  std::uint64_t generation = 0;
  std::uint64_t helper_bands = 0;
  bool stop = false;
  std::thread helper;

  // Converts bands of picture `gen` until none is left to take.
  void run(std::uint64_t gen, bool is_helper) {
    static const RowsFn rows = rows_for(widest_path());
    for (;;) {
      I420View p;
      std::uint32_t* o;
      std::uint32_t first, last;
      {
        std::lock_guard lock(mutex);
        if (generation != gen || next >= bands) return;
        first = next++ * band_rows;
        last = std::min(picture.height, first + band_rows);
        p = picture;
        o = out;
      }
      rows(p, first, last, o);
      std::lock_guard lock(mutex);
      if (is_helper) ++helper_bands;
      if (finished.fetch_add(1, std::memory_order_release) + 1 == bands) done.notify_one();
    }
  }

  void helper_loop() {
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stop || generation != seen; });
        if (stop) return;
        seen = generation;
      }
      run(seen, true);
    }
  }
};

SplitConverter::SplitConverter(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<SplitConverter> SplitConverter::start() {
  auto state = std::make_unique<State>();
  try {
    state->helper = std::thread([s = state.get()] { s->helper_loop(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return std::unique_ptr<SplitConverter>(new SplitConverter(std::move(state)));
}

SplitConverter::~SplitConverter() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->wake.notify_one();
  state_->helper.join();
}

void SplitConverter::convert(const I420View& picture, std::uint32_t* out) {
  if (picture.width == 0 || picture.height == 0) return;
  // About 16 bands of an even number of rows, so no chroma row is split between threads.
  const std::uint32_t band_rows = std::max<std::uint32_t>(16, (picture.height / 16 + 2) & ~1u);
  std::uint64_t gen;
  {
    std::lock_guard lock(state_->mutex);
    state_->picture = picture;
    state_->out = out;
    state_->band_rows = band_rows;
    state_->bands = (picture.height + band_rows - 1) / band_rows;
    state_->next = 0;
    state_->finished.store(0, std::memory_order_relaxed);
    gen = ++state_->generation;
  }
  state_->wake.notify_one();
  state_->run(gen, false);
  // The helper's last band is a few microseconds away at most: wait for it awake, since being
  // put to sleep and woken again costs more than that. Sleep only if it takes unusually long.
  const std::uint32_t bands = state_->bands;  // only this thread writes it
  const auto give_up = std::chrono::steady_clock::now() + kSpinFor;
  do {
    for (int spin = 0; spin < 64; ++spin) {
      if (state_->finished.load(std::memory_order_acquire) == bands) return;
      pause();
    }
    std::this_thread::yield();  // lets the helper run when both share one core
  } while (std::chrono::steady_clock::now() < give_up);
  std::unique_lock lock(state_->mutex);
  state_->done.wait(lock, [&] { return state_->finished.load(std::memory_order_relaxed) == bands; });
}

std::uint64_t SplitConverter::helper_bands() const {
  std::lock_guard lock(state_->mutex);
  return state_->helper_bands;
}

}  // namespace detail

}  // namespace mw::vcam
