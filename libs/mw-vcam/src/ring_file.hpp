// Internal: little-endian field access on a mapped ring, shared by writer and reader.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace mw::vcam::detail {

static_assert(std::endian::native == std::endian::little,
              "ring headers are little-endian and are stored as native words");

inline std::uint32_t load_u32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The fields the writer orders against the pixels are loaded and stored as whole atomic words:
// the ring is shared with another process, so the compiler must neither split nor reorder them.
inline std::uint64_t load_word_acquire(const std::uint8_t* p) {
  return __atomic_load_n(reinterpret_cast<const std::uint64_t*>(p), __ATOMIC_ACQUIRE);
}
inline void store_word_release(std::uint8_t* p, std::uint64_t v) {
  __atomic_store_n(reinterpret_cast<std::uint64_t*>(p), v, __ATOMIC_RELEASE);
}

}  // namespace mw::vcam::detail
