#include "jpeg_ycc.hpp"

#include <immintrin.h>

#include <algorithm>

namespace mw::os::detail {
namespace {

// The encoder's weights at 16 fractional bits; each row of three adds up to 65536 (or to 0 for
// the chroma ones), so grey stays grey and 128.
constexpr int kLumaR = 19595, kLumaG = 38470, kLumaB = 7471;
constexpr int kCbR = 11059, kCbG = 21709, kCrG = 27439, kCrB = 5329, kHalf = 32768;
static_assert(kLumaR + kLumaG + kLumaB == 65536 && kCbR + kCbG == kHalf && kCrG + kCrB == kHalf);
// A chroma sample from four pixels' sums: 18 fractional bits, four times the offset of 128 and
// four times the encoder's rounding of 0.5 less one unit.
constexpr int kChromaBias = 4 * (128 << 16) + 4 * kHalf - 1;

inline std::uint8_t luma(const std::uint8_t* p) {
  return static_cast<std::uint8_t>((kLumaR * p[2] + kLumaG * p[1] + kLumaB * p[0] + kHalf) >> 16);
}

// Pixels [from, to) of a row pair, both even; pixels past `width` repeat the last one.
void convert_span(const YccRowPair& r, std::size_t from, std::size_t to, std::size_t width) {
  const auto at = [width](const std::uint8_t* row, std::size_t x) { return row + std::min(x, width - 1) * 4; };
  for (std::size_t x = from; x < to; ++x) {
    r.ya[x] = luma(at(r.a, x));
    r.yb[x] = luma(at(r.b, x));
  }
  for (std::size_t x = from / 2; x < to / 2; ++x) {
    const std::uint8_t *a0 = at(r.a, 2 * x), *a1 = at(r.a, 2 * x + 1), *b0 = at(r.b, 2 * x), *b1 = at(r.b, 2 * x + 1);
    const int sb = a0[0] + a1[0] + b0[0] + b1[0];
    const int sg = a0[1] + a1[1] + b0[1] + b1[1];
    const int sr = a0[2] + a1[2] + b0[2] + b1[2];
    r.cb[x] = static_cast<std::uint8_t>((kChromaBias + kHalf * sb - kCbR * sr - kCbG * sg) >> 18);
    r.cr[x] = static_cast<std::uint8_t>((kChromaBias + kHalf * sr - kCrG * sg - kCrB * sb) >> 18);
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

// 16 pixels of each row a step, with the same integer formulas as convert_span, so the result
// is identical. A pixel word masked with 0x00FF00FF holds blue and red as two 16-bit numbers,
// shifted right by 8 first green and alpha: one multiply-add per pair gives a weighted sum
// exactly. Green's luma weight is past 16 signed bits, so green is weighted by half of it and
// the product doubled; the chroma weight of one half, 32768, is taken negated and the whole sum
// subtracted. Adding whole words adds both halves at once (no half exceeds 1020). The pixels
// handled, a multiple of 16.
std::size_t convert_span_avx2(const YccRowPair& r, std::size_t width) {
  static_assert(kLumaG % 2 == 0 && kLumaG / 2 < 32768);
  const __m256i low_bytes = _mm256_set1_epi32(0x00FF00FF);
  const __m256i luma_br = _mm256_set1_epi32(factors(kLumaB, kLumaR));
  const __m256i luma_ga = _mm256_set1_epi32(factors(kLumaG / 2, 0));
  const __m256i luma_half = _mm256_set1_epi32(kHalf);
  const __m256i cb_br = _mm256_set1_epi32(factors(-kHalf, kCbR)), cb_ga = _mm256_set1_epi32(factors(kCbG, 0));
  const __m256i cr_br = _mm256_set1_epi32(factors(kCrB, -kHalf)), cr_ga = _mm256_set1_epi32(factors(kCrG, 0));
  const __m256i chroma_bias = _mm256_set1_epi32(kChromaBias);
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
    const __m256i g = _mm256_slli_epi32(_mm256_madd_epi16(p.ga, luma_ga), 1);
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(p.br, luma_br), g), luma_half);
    return _mm256_srli_epi32(sum, 16);
  };
  auto store16 = [](std::uint8_t* to, __m256i first8, __m256i last8) {  // 32-bit values to bytes
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(first8, last8), kInOrder);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(_mm256_castsi256_si128(words),
                                                                       _mm256_extracti128_si256(words, 1)));
  };
  auto chroma = [&](__m256i sum_br, __m256i sum_ga, __m256i f_br, __m256i f_ga) {
    const __m256i negated = _mm256_add_epi32(_mm256_madd_epi16(sum_br, f_br), _mm256_madd_epi16(sum_ga, f_ga));
    return _mm256_srli_epi32(_mm256_sub_epi32(chroma_bias, negated), 18);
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
    // Packed to 16 bits the Cb and Cr words lie as pairs b01 b45 r01 r45 | b23 b67 r23 r67.
    const __m256i pairs = _mm256_packs_epi32(chroma(br, ga, cb_br, cb_ga), chroma(br, ga, cr_br, cr_ga));
    const __m256i words = _mm256_permutevar8x32_epi32(pairs, pair_order);
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r.cb + x / 2), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r.cr + x / 2), _mm_srli_si128(bytes, 8));
  }
  return x;
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool ycc_has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

}  // namespace

void bgrx_rows_to_ycc420(const YccRowPair& rows, std::size_t width, std::size_t padded_width) {
  const std::size_t done = ycc_has_avx2() ? convert_span_avx2(rows, width) : 0;
  convert_span(rows, done, padded_width, width);
}

}  // namespace mw::os::detail
