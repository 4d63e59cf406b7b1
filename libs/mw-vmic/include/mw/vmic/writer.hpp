// The microphone ring: a file-backed shared-memory ring through which the phone's microphone
// reaches the virtual microphone driver in another process. A 64-byte little-endian header is
// followed by a circular area of 16-bit PCM; we write chunks and the write position, the
// driver reads and stores only its read position. The layout is a contract with that driver:
//
//   0 u32 magic 0x4D574D41 (bytes 41 4D 57 4D)   20 u32 capacity (data bytes)
//   4 u32 version 1                              24 u64 write position (bytes ever written)
//   8 u32 sample rate                            32 u64 read position (the reader's)
//  12 u32 channels                               40 u32 dropped chunks
//  16 u32 bits per sample, 16                    44 u32 reserved, 0      48..63 never written
//
// Byte n of the stream lives at 64 + (n mod capacity).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "mw/base/files.hpp"
#include "mw/win/file_mapping.hpp"

namespace mw::vmic {

inline constexpr std::uint32_t kMicRingMagic = 0x4D574D41;
inline constexpr std::uint32_t kMicRingVersion = 1;
inline constexpr std::size_t kMicRingHeaderSize = 64;
inline constexpr std::uint32_t kMicRingMinCapacity = 4096;
inline constexpr std::uint32_t kMicRingMaxCapacity = 67108864;

namespace mic_ring_offset {
inline constexpr std::size_t magic = 0, version = 4, sample_rate = 8, channels = 12, bits = 16,
                             capacity = 20, write_position = 24, read_position = 32, dropped = 40,
                             reserved = 44, data = 64;
}

// ProgramData / Myrtlewave / vmic-ring.bin; nothing when ProgramData names no folder.
std::optional<std::filesystem::path> mic_ring_path();

// What the writer keeps of its own; the header is rewritten from it after every chunk.
struct MicRingState {
  std::uint64_t write_position = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t capacity = 0;
  std::uint32_t dropped_chunks = 0;
  std::uint32_t reserved = 0;
};

// The open ring. Move-only; destruction unmaps the view and closes the file, ignoring failures.
class MicRingWriter {
 public:
  MicRingWriter(MicRingWriter&& other) noexcept;
  MicRingWriter& operator=(MicRingWriter&& other) noexcept;
  MicRingWriter(const MicRingWriter&) = delete;
  MicRingWriter& operator=(const MicRingWriter&) = delete;
  ~MicRingWriter();

  const MicRingState& state() const { return state_; }

 private:
  friend std::expected<MicRingWriter, std::string> create_mic_ring_at(const std::filesystem::path&, std::uint32_t,
                                                                      std::uint32_t, std::uint32_t);
  friend void write_mic_ring(MicRingWriter&, std::span<const std::uint8_t>);
  MicRingWriter() = default;

  UniqueFd file_;
  win::SharedFileMapping view_;  // after the file: unmapped before it closes
  MicRingState state_;
};

// Creates (or reuses) the ring file with the reader's access, never through a link and never
// another user's file or folder; grows it to 64 + capacity bytes (never shrinks), restricts
// its access list with icacls, maps it and writes a fresh header (positions and drops 0).
std::expected<MicRingWriter, std::string> create_mic_ring(std::uint32_t sample_rate, std::uint32_t channels,
                                                          std::uint32_t capacity);
std::expected<MicRingWriter, std::string> create_mic_ring_at(const std::filesystem::path& path,
                                                             std::uint32_t sample_rate, std::uint32_t channels,
                                                             std::uint32_t capacity);

// Appends one chunk whole, or drops it whole and counts it when the reader is too far behind.
void write_mic_ring(MicRingWriter& writer, std::span<const std::uint8_t> chunk);

// The same on any mapped ring of 64 + state.capacity bytes, whatever its header holds.
void write_mic_ring_view(std::span<std::uint8_t> view, MicRingState& state, std::span<const std::uint8_t> chunk);

// Runs icacls so that the file inherits nothing and grants full control to the system, the
// Administrators, the local service account and interactive users.
std::expected<void, std::string> restrict_ring_acl(const std::filesystem::path& path);

}  // namespace mw::vmic
