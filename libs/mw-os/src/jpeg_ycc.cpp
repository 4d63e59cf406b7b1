#include "jpeg_ycc.hpp"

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
void convert_span(const mw::bgrx420::RowPair& r, std::size_t from, std::size_t to, std::size_t width) {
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
    r.u[x] = static_cast<std::uint8_t>((kChromaBias + kHalf * sb - kCbR * sr - kCbG * sg) >> 18);
    r.v[x] = static_cast<std::uint8_t>((kChromaBias + kHalf * sr - kCrG * sg - kCrB * sb) >> 18);
  }
}

using mw::bgrx420::factors;
using mw::bgrx420::Halves;

MW_BGRX420_AVX2_BEGIN

// The same integer formulas as convert_span, so the result is identical. Green's luma weight is
// past 16 signed bits: green is weighted by half of it and the product doubled. The chroma
// weight of one half, 32768, is taken negated and the whole weighted sum subtracted.
struct JfifFormula {
  static_assert(kLumaG % 2 == 0 && kLumaG / 2 < 32768);
  __m256i luma_br = _mm256_set1_epi32(factors(kLumaB, kLumaR));
  __m256i luma_g = _mm256_set1_epi32(factors(kLumaG / 2, 0));
  __m256i luma_half = _mm256_set1_epi32(kHalf);
  __m256i cb_br = _mm256_set1_epi32(factors(-kHalf, kCbR)), cb_g = _mm256_set1_epi32(factors(kCbG, 0));
  __m256i cr_br = _mm256_set1_epi32(factors(kCrB, -kHalf)), cr_g = _mm256_set1_epi32(factors(kCrG, 0));
  __m256i chroma_bias = _mm256_set1_epi32(kChromaBias);

  __m256i luma(Halves p) const {
    const __m256i g = _mm256_slli_epi32(_mm256_madd_epi16(p.ga, luma_g), 1);
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(p.br, luma_br), g), luma_half), 16);
  }
  __m256i difference(Halves sums, __m256i f_br, __m256i f_g) const {
    const __m256i negated = _mm256_add_epi32(_mm256_madd_epi16(sums.br, f_br), _mm256_madd_epi16(sums.ga, f_g));
    return _mm256_srli_epi32(_mm256_sub_epi32(chroma_bias, negated), 18);
  }
  void chroma(Halves sums, __m256i& cb, __m256i& cr) const {
    cb = difference(sums, cb_br, cb_g);
    cr = difference(sums, cr_br, cr_g);
  }
};

std::size_t convert_span_avx2(const mw::bgrx420::RowPair& r, std::size_t width) {
  return mw::bgrx420::rows_to_420_avx2(r, width, JfifFormula{});
}

MW_BGRX420_AVX2_END

}  // namespace

void bgrx_rows_to_ycc420(const mw::bgrx420::RowPair& rows, std::size_t width, std::size_t padded_width) {
  const std::size_t done = mw::bgrx420::has_avx2() ? convert_span_avx2(rows, width) : 0;
  convert_span(rows, done, padded_width, width);
}

}  // namespace mw::os::detail
