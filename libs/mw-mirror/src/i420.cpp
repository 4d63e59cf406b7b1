#include <cstddef>

#include "mw/mirror/encoder.hpp"

namespace mw::mirror {
namespace {

inline std::uint8_t luma(int b, int g, int r) { return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b) >> 8) + 16); }

}  // namespace

// Two source rows at a time: their lumas, and the chroma of each 2 x 2 block from the same
// reads. Signed shifts floor, as the formula wants. Built for the vector units the machine has
// (clones need the loader's indirect functions, which PE targets lack: there it is built once).
#if !defined(__ELF__)
#elif defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#else
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif
void bgra_to_i420(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                  std::span<std::uint8_t> i420) {
  const std::size_t w = width, h = height, cw = w / 2;
  std::uint8_t* __restrict y_plane = i420.data();
  std::uint8_t* __restrict u_plane = y_plane + w * h;
  std::uint8_t* __restrict v_plane = u_plane + cw * (h / 2);
  for (std::size_t row = 0; row + 1 < h; row += 2) {
    const std::uint8_t* __restrict a = bgra.data() + row * w * 4;
    const std::uint8_t* __restrict b = a + w * 4;
    std::uint8_t* __restrict ya = y_plane + row * w;
    std::uint8_t* __restrict yb = ya + w;
    std::uint8_t* __restrict u = u_plane + row / 2 * cw;
    std::uint8_t* __restrict v = v_plane + row / 2 * cw;
    for (std::size_t x = 0; x < w; ++x) {
      ya[x] = luma(a[x * 4], a[x * 4 + 1], a[x * 4 + 2]);
      yb[x] = luma(b[x * 4], b[x * 4 + 1], b[x * 4 + 2]);
    }
    for (std::size_t x = 0; x < cw; ++x) {
      const std::size_t p = x * 8;
      const int sb = a[p] + a[p + 4] + b[p] + b[p + 4];
      const int sg = a[p + 1] + a[p + 5] + b[p + 1] + b[p + 5];
      const int sr = a[p + 2] + a[p + 6] + b[p + 2] + b[p + 6];
      const int mb = (sb + 2) >> 2, mg = (sg + 2) >> 2, mr = (sr + 2) >> 2;
      u[x] = static_cast<std::uint8_t>(((112 * mb - 74 * mg - 38 * mr) >> 8) + 128);
      v[x] = static_cast<std::uint8_t>(((112 * mr - 94 * mg - 18 * mb) >> 8) + 128);
    }
  }
}

}  // namespace mw::mirror
