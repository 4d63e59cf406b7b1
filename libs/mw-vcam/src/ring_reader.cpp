#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "mw/base/box_scale.hpp"
#include "mw/vcam/frame_ring.hpp"
#include "ring_file.hpp"

namespace mw::vcam {

std::optional<FrameRingReader> open_frame_ring() {
  const auto path = frame_ring_path();
  if (!path) return std::nullopt;
  return open_frame_ring_at(*path);
}

std::optional<FrameRingReader> open_frame_ring_at(const std::filesystem::path& path) {
  // Read-only, never through a link, and only a ring that we or the system wrote: a file that
  // another user planted is not a picture source.
  auto file = win::map_file_read_only(path);
  if (!file) return std::nullopt;
  FrameRingReader reader;
  reader.file_ = std::move(*file);
  return reader;
}

std::optional<FrameRingHeader> parse_ring_header(std::span<const std::uint8_t> view) {
  if (view.size() < kRingHeaderSize) return std::nullopt;
  const std::uint8_t* p = view.data();
  FrameRingHeader h;
  // The writer stores the sequence and then the front index, so a header read between its two
  // stores pairs the new sequence with the previous front index: peek_ring_frame refuses that
  // pairing (the front index of publication n is always n's parity).
  h.sequence = detail::load_word_acquire(p + ring_offset::sequence);
  h.front_index = static_cast<std::uint32_t>(detail::load_word_acquire(p + ring_offset::front_index));
  h.magic = detail::load_u32(p + ring_offset::magic);
  h.version = detail::load_u32(p + ring_offset::version);
  h.width = detail::load_u32(p + ring_offset::width);
  h.height = detail::load_u32(p + ring_offset::height);
  h.fps = detail::load_u32(p + ring_offset::fps);
  h.stride = detail::load_u32(p + ring_offset::stride);
  if (h.magic != kRingMagic || h.version != kRingVersion) return std::nullopt;
  if (h.width < 1 || h.width > kRingMaxSide || h.height < 1 || h.height > kRingMaxSide) return std::nullopt;
  if (h.stride != h.width * 4u) return std::nullopt;
  if (h.front_index > 1) return std::nullopt;
  return h;
}

std::optional<RingFrameSizes> ring_frame_sizes(const FrameRingHeader& header,
                                               std::uint64_t file_length) {
  const std::uint64_t n = std::uint64_t{header.stride} * header.height;
  if (n == 0 || n > kRingMaxBuffer) return std::nullopt;
  if (file_length < 2 * n + kRingHeaderSize) return std::nullopt;
  const std::uint64_t start = kRingHeaderSize + (header.front_index == 0 ? 0 : n);
  if (start + n > file_length) return std::nullopt;
  return RingFrameSizes{n, start};
}

std::optional<RingFrameView> peek_ring_frame(const FrameRingReader& reader) {
  const auto view = reader.view();
  // Publication n names buffer n mod 2 (the writer flips the index with every picture, starting
  // from buffer 1). A header caught between the writer's sequence and front-index stores names
  // the previous buffer under the new sequence: that buffer is the one the writer fills next, so
  // copying it could hand out a picture half overwritten while the sequence re-check still
  // passes. Such a header lasts two stores; read it again.
  for (int attempt = 0; attempt < kRingHeaderAttempts; ++attempt) {
    auto header = parse_ring_header(view);
    if (!header) return std::nullopt;
    auto sizes = ring_frame_sizes(*header, view.size());
    if (!sizes || header->sequence == 0) return std::nullopt;
    if (header->front_index != (header->sequence & 1u)) {
      std::this_thread::yield();
      continue;
    }
    return RingFrameView{*header, view.subspan(sizes->front_offset, sizes->buffer_length)};
  }
  return std::nullopt;
}

bool ring_frame_unchanged(const FrameRingReader& reader, const RingFrameView& frame) {
  // The writer announces the first reuse of this buffer before it starts; an unchanged
  // sequence proves the reads were not overwritten under us.
  std::atomic_thread_fence(std::memory_order_acquire);
  return detail::load_word_acquire(reader.view().data() + ring_offset::sequence) == frame.header.sequence;
}

std::optional<RingFrame> read_ring_frame(const FrameRingReader& reader) {
  RingFrame frame;
  const auto header = read_ring_frame_with(reader, [&](const RingFrameView& peeked) {
    frame.pixels.assign(peeked.pixels.begin(), peeked.pixels.end());  // one pass: no zero fill first
  });
  if (!header) return std::nullopt;
  frame.sequence = header->sequence;
  frame.version = header->version;
  frame.width = header->width;
  frame.height = header->height;
  frame.fps = header->fps;
  frame.stride = header->stride;
  frame.front_index = header->front_index;
  return frame;
}

std::vector<std::uint8_t> scale_bgra(std::span<const std::uint8_t> bytes, std::uint32_t sw,
                                     std::uint32_t sh, std::uint32_t dw, std::uint32_t dh) {
  return box_scale_bgra(bytes, sw, sh, dw, dh);
}

}  // namespace mw::vcam
