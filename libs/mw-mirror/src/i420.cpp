#include <immintrin.h>

#include <cstddef>

#include "i420_rows.hpp"
#include "mw/mirror/encoder.hpp"

namespace mw::mirror {
namespace {

inline std::uint8_t luma(int b, int g, int r) { return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b) >> 8) + 16); }

// Pixels [from, to) of a row pair, `to` even. Signed shifts floor, as the formula wants.
void convert_span(const RowPair& r, std::size_t from, std::size_t to) {
  for (std::size_t x = from; x < to; ++x) {
    r.ya[x] = luma(r.a[x * 4], r.a[x * 4 + 1], r.a[x * 4 + 2]);
    r.yb[x] = luma(r.b[x * 4], r.b[x * 4 + 1], r.b[x * 4 + 2]);
  }
  for (std::size_t x = from / 2; x < to / 2; ++x) {
    const std::size_t p = x * 8;
    const int sb = r.a[p] + r.a[p + 4] + r.b[p] + r.b[p + 4];
    const int sg = r.a[p + 1] + r.a[p + 5] + r.b[p + 1] + r.b[p + 5];
    const int sr = r.a[p + 2] + r.a[p + 6] + r.b[p + 2] + r.b[p + 6];
    const int mb = (sb + 2) >> 2, mg = (sg + 2) >> 2, mr = (sr + 2) >> 2;
    r.u[x] = static_cast<std::uint8_t>(((112 * mb - 74 * mg - 38 * mr) >> 8) + 128);
    r.v[x] = static_cast<std::uint8_t>(((112 * mr - 94 * mg - 18 * mb) >> 8) + 128);
  }
}

// Two 16-bit factors in each 32-bit lane, `low` for the lane's low half.
constexpr int factors(int low, int high) {
  return static_cast<int>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16) |
                          static_cast<std::uint16_t>(low));
}

// Everything up to the pop is built for AVX2 (lambdas included) and only called where the
// processor has it. Clang takes the target as an attribute on each function instead.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

// 16 pixels of each row a step: the same integer formula, so the result is identical to
// convert_span's. A pixel's 32-bit word masked with 0x00FF00FF holds blue and red as two
// 16-bit numbers, shifted right by 8 first green and alpha, so one multiply-add per pair
// gives a weighted sum exactly; adding whole words adds both halves at once (no half exceeds
// 1020). The pixels handled, a multiple of 16.
std::size_t convert_span_avx2(const RowPair& r, std::size_t width) {
  const __m256i low_bytes = _mm256_set1_epi32(0x00FF00FF);
  const __m256i luma_br = _mm256_set1_epi32(factors(25, 66)), luma_ga = _mm256_set1_epi32(factors(129, 0));
  const __m256i u_br = _mm256_set1_epi32(factors(112, -38)), u_ga = _mm256_set1_epi32(factors(-74, 0));
  const __m256i v_br = _mm256_set1_epi32(factors(-18, 112)), v_ga = _mm256_set1_epi32(factors(-94, 0));
  const __m256i sixteen = _mm256_set1_epi32(16), offset = _mm256_set1_epi32(128), two = _mm256_set1_epi16(2);
  constexpr int kInOrder = _MM_SHUFFLE(3, 1, 2, 0);  // 64-bit quarters 0, 2, 1, 3
  const __m256i pair_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);

  // A pixel word's blue and red, and its green and alpha, as 16-bit halves.
  struct Halves {
    __m256i br, ga;
  };
  auto halves = [&](const std::uint8_t* from) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    return Halves{_mm256_and_si256(p, low_bytes), _mm256_and_si256(_mm256_srli_epi32(p, 8), low_bytes)};
  };
  auto luma8 = [&](Halves p) {
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(p.br, luma_br), _mm256_madd_epi16(p.ga, luma_ga));
    return _mm256_add_epi32(_mm256_srli_epi32(sum, 8), sixteen);
  };
  auto store16 = [](std::uint8_t* to, __m256i first8, __m256i last8) {  // 32-bit values to bytes
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(first8, last8), kInOrder);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(_mm256_castsi256_si128(words),
                                                                       _mm256_extracti128_si256(words, 1)));
  };
  auto chroma = [&](__m256i sum_br, __m256i sum_ga, __m256i f_br, __m256i f_ga) {
    const __m256i s = _mm256_add_epi32(_mm256_madd_epi16(sum_br, f_br), _mm256_madd_epi16(sum_ga, f_ga));
    return _mm256_add_epi32(_mm256_srai_epi32(s, 8), offset);
  };

  std::size_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const Halves a0 = halves(r.a + x * 4), a1 = halves(r.a + x * 4 + 32);
    const Halves b0 = halves(r.b + x * 4), b1 = halves(r.b + x * 4 + 32);
    store16(r.ya + x, luma8(a0), luma8(a1));
    store16(r.yb + x, luma8(b0), luma8(b1));

    // Column pairs summed down the two rows, then side by side: the eight 2 x 2 blocks come
    // out as 0, 1, 4, 5 | 2, 3, 6, 7 (the horizontal add works within each 128-bit half).
    const __m256i br = _mm256_hadd_epi32(_mm256_add_epi32(a0.br, b0.br), _mm256_add_epi32(a1.br, b1.br));
    const __m256i ga = _mm256_hadd_epi32(_mm256_add_epi32(a0.ga, b0.ga), _mm256_add_epi32(a1.ga, b1.ga));
    const __m256i mean_br = _mm256_srli_epi16(_mm256_add_epi16(br, two), 2);
    const __m256i mean_ga = _mm256_srli_epi16(_mm256_add_epi16(ga, two), 2);
    // Packed to 16 bits the U and V words lie as pairs u01 u45 v01 v45 | u23 u67 v23 v67.
    const __m256i uv_pairs = _mm256_packs_epi32(chroma(mean_br, mean_ga, u_br, u_ga),
                                                chroma(mean_br, mean_ga, v_br, v_ga));
    const __m256i uv_words = _mm256_permutevar8x32_epi32(uv_pairs, pair_order);
    const __m128i uv = _mm_packus_epi16(_mm256_castsi256_si128(uv_words), _mm256_extracti128_si256(uv_words, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r.u + x / 2), uv);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r.v + x / 2), _mm_srli_si128(uv, 8));
  }
  return x;
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

}  // namespace

void convert_row_pair(const RowPair& rows, std::size_t width) {
  const std::size_t done = has_avx2() ? convert_span_avx2(rows, width) : 0;
  convert_span(rows, done, width);
}

RowPair i420_row_pair(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* i420, std::size_t width,
                      std::size_t height, std::size_t k) {
  const std::size_t cw = width / 2;
  std::uint8_t* u_plane = i420 + width * height;
  std::uint8_t* v_plane = u_plane + cw * (height / 2);
  return {a, b, i420 + 2 * k * width, i420 + (2 * k + 1) * width, u_plane + k * cw, v_plane + k * cw};
}

void bgra_to_i420(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height, std::size_t stride,
                  std::span<std::uint8_t> i420) {
  for (std::size_t k = 0; k < height / 2; ++k) {
    const std::uint8_t* a = bgra.data() + 2 * k * stride;
    convert_row_pair(i420_row_pair(a, a + stride, i420.data(), width, height, k), width);
  }
}

void bgra_to_i420(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                  std::span<std::uint8_t> i420) {
  bgra_to_i420(bgra, width, height, std::size_t{width} * 4, i420);
}

}  // namespace mw::mirror
