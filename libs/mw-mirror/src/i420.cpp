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

using mw::bgrx420::factors;
using mw::bgrx420::Halves;

MW_BGRX420_AVX2_BEGIN

// The same integer formula as convert_span, so the result is identical: blocks are averaged
// (rounded) before they are weighted.
struct StudioRangeFormula {
  __m256i luma_br = _mm256_set1_epi32(factors(25, 66)), luma_ga = _mm256_set1_epi32(factors(129, 0));
  __m256i u_br = _mm256_set1_epi32(factors(112, -38)), u_ga = _mm256_set1_epi32(factors(-74, 0));
  __m256i v_br = _mm256_set1_epi32(factors(-18, 112)), v_ga = _mm256_set1_epi32(factors(-94, 0));
  __m256i sixteen = _mm256_set1_epi32(16), offset = _mm256_set1_epi32(128), two = _mm256_set1_epi16(2);

  __m256i luma(Halves p) const {
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(p.br, luma_br), _mm256_madd_epi16(p.ga, luma_ga));
    return _mm256_add_epi32(_mm256_srli_epi32(sum, 8), sixteen);
  }
  __m256i difference(Halves mean, __m256i f_br, __m256i f_ga) const {
    const __m256i s = _mm256_add_epi32(_mm256_madd_epi16(mean.br, f_br), _mm256_madd_epi16(mean.ga, f_ga));
    return _mm256_add_epi32(_mm256_srai_epi32(s, 8), offset);
  }
  void chroma(Halves sums, __m256i& u, __m256i& v) const {
    const Halves mean{_mm256_srli_epi16(_mm256_add_epi16(sums.br, two), 2),
                      _mm256_srli_epi16(_mm256_add_epi16(sums.ga, two), 2)};
    u = difference(mean, u_br, u_ga);
    v = difference(mean, v_br, v_ga);
  }
};

std::size_t convert_span_avx2(const RowPair& r, std::size_t width) {
  return mw::bgrx420::rows_to_420_avx2(r, width, StudioRangeFormula{});
}

MW_BGRX420_AVX2_END

}  // namespace

void convert_row_pair(const RowPair& rows, std::size_t width) {
  const std::size_t done = mw::bgrx420::has_avx2() ? convert_span_avx2(rows, width) : 0;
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
