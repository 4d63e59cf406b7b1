// Two BGRx rows at a time as one luma row each and the chroma row they share (4:2:0), 16 pixels
// a step with AVX2: the loads, the 2 x 2 block sums and the packing that every such conversion
// does the same way, whatever its weights. A conversion gives its arithmetic as a formula
// object, built and called only where the processor has AVX2 (has_avx2), and finishes the
// pixels past the last whole step in plain code.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// Code between these two is built for AVX2, to be called only where has_avx2() holds. GCC takes
// the target for the whole stretch; clang ignores that pragma and takes it as an attribute on
// each function instead.
#if defined(__clang__)
#define MW_BGRX420_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define MW_BGRX420_AVX2_END _Pragma("clang attribute pop")
#else
#define MW_BGRX420_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define MW_BGRX420_AVX2_END _Pragma("GCC pop_options")
#endif

namespace mw::bgrx420 {

struct RowPair {
  const std::uint8_t* a;  // two source rows
  const std::uint8_t* b;
  std::uint8_t* ya;  // their luma rows
  std::uint8_t* yb;
  std::uint8_t* u;  // the chroma rows they share (Cb and Cr)
  std::uint8_t* v;
};

inline bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// Two 16-bit factors in each 32-bit lane, `low` for the lane's low half, for _mm256_madd_epi16.
constexpr int factors(int low, int high) {
  return static_cast<int>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16) |
                          static_cast<std::uint16_t>(low));
}

// Eight pixel words' blue and red, and green and alpha, as 16-bit halves of 32-bit lanes: a
// word masked with 0x00FF00FF holds blue and red, shifted right by 8 first green and alpha. One
// multiply-add per pair gives a weighted sum exactly, and adding whole lanes adds both halves at
// once (a 2 x 2 block's sums reach 1020, still inside 16 bits).
struct Halves {
  __m256i br, ga;
};

__attribute__((target("avx2"))) inline Halves halves(const std::uint8_t* from) {
  const __m256i low_bytes = _mm256_set1_epi32(0x00FF00FF);
  const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
  return Halves{_mm256_and_si256(p, low_bytes), _mm256_and_si256(_mm256_srli_epi32(p, 8), low_bytes)};
}

// Sixteen 32-bit values (each 0..255) as bytes, in order.
__attribute__((target("avx2"))) inline void store16(std::uint8_t* to, __m256i first8, __m256i last8) {
  constexpr int kInOrder = _MM_SHUFFLE(3, 1, 2, 0);  // 64-bit quarters 0, 2, 1, 3
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(first8, last8), kInOrder);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                   _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
}

// `formula.luma(Halves)` gives eight pixels' luma as 32-bit values; `formula.chroma(sums, u, v)`
// the U and V of eight 2 x 2 blocks from their summed halves, lane for lane (the blocks come in
// the order 0, 1, 4, 5 | 2, 3, 6, 7 and are written back in order). Every value within 0..255.
// The pixels handled, a multiple of 16.
template <class Formula>
__attribute__((target("avx2"))) std::size_t rows_to_420_avx2(const RowPair& r, std::size_t width,
                                                             const Formula& formula) {
  const __m256i pair_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::size_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const Halves a0 = halves(r.a + x * 4), a1 = halves(r.a + x * 4 + 32);
    const Halves b0 = halves(r.b + x * 4), b1 = halves(r.b + x * 4 + 32);
    store16(r.ya + x, formula.luma(a0), formula.luma(a1));
    store16(r.yb + x, formula.luma(b0), formula.luma(b1));

    // Column pairs summed down the two rows, then side by side (the horizontal add works
    // within each 128-bit half, hence the block order).
    const Halves sums{_mm256_hadd_epi32(_mm256_add_epi32(a0.br, b0.br), _mm256_add_epi32(a1.br, b1.br)),
                      _mm256_hadd_epi32(_mm256_add_epi32(a0.ga, b0.ga), _mm256_add_epi32(a1.ga, b1.ga))};
    __m256i u, v;
    formula.chroma(sums, u, v);
    // Packed to 16 bits the U and V words lie as pairs u01 u45 v01 v45 | u23 u67 v23 v67.
    const __m256i words = _mm256_permutevar8x32_epi32(_mm256_packs_epi32(u, v), pair_order);
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r.u + x / 2), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r.v + x / 2), _mm_srli_si128(bytes, 8));
  }
  return x;
}

}  // namespace mw::bgrx420
