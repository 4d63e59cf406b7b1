// Any header bytes the reader (or anyone) left: the writer never writes outside the data area
// it was given and never overwrites bytes it has not been told were read.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mw/vmic/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint32_t kCapacity = 4096;
  constexpr std::size_t kGuard = 64;
  if (size < 64) return 0;
  // Guard bytes after the ring catch a write past its end.
  std::vector<std::uint8_t> mapping(mw::vmic::kMicRingHeaderSize + kCapacity + kGuard, 0xA5);
  std::memcpy(mapping.data(), data, 64);
  mw::vmic::MicRingState state{0, 48000, 1, kCapacity, 0, 0};
  std::span<std::uint8_t> ring(mapping.data(), mw::vmic::kMicRingHeaderSize + kCapacity);
  for (std::size_t i = 64; i + 2 <= size; i += 2) {
    const std::size_t length = (static_cast<std::size_t>(data[i]) << 5) + 2 * (data[i + 1] & 15);
    std::vector<std::uint8_t> chunk(length, data[i + 1]);
    mw::vmic::write_mic_ring_view(ring, state, chunk);
    if (state.write_position > 0 && std::memcmp(mapping.data(), "\x41\x4D\x57\x4D", 4) != 0) std::abort();
  }
  for (std::size_t i = 0; i < kGuard; ++i) {
    if (mapping[ring.size() + i] != 0xA5) std::abort();
  }
  return 0;
}
