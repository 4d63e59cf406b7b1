// Feeds the input to one decoder in reads whose sizes come from the input itself, and checks
// that every byte is accounted for and every frame is really in the stream; a second decoder
// fed the same reads through visit_frames must hand over the same frames.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "mw/protocol/wire.hpp"

using mw::protocol::decode_frames;
using mw::protocol::FrameDecoder;
using mw::protocol::FrameKind;

namespace {

// Where `frame` starts in `stream` at or after `from`; an Unknown frame matches any kind byte
// of 56 or more.
std::size_t find_frame(std::span<const std::uint8_t> stream, std::size_t from,
                       const mw::protocol::Frame& frame) {
  const std::size_t size = frame.payload.size() + mw::protocol::kFrameHeaderSize;
  const auto len = static_cast<std::uint32_t>(frame.payload.size() + 1);
  const std::uint8_t header[4] = {static_cast<std::uint8_t>(len >> 24),
                                  static_cast<std::uint8_t>(len >> 16),
                                  static_cast<std::uint8_t>(len >> 8),
                                  static_cast<std::uint8_t>(len)};
  for (std::size_t p = from; p + size <= stream.size(); ++p) {
    if (std::memcmp(stream.data() + p, header, 4) != 0) continue;
    const std::uint8_t kind = stream[p + 4];
    const bool kind_ok = frame.kind == FrameKind::Unknown
                             ? kind >= mw::protocol::kNamedFrameKinds
                             : kind == static_cast<std::uint8_t>(frame.kind);
    if (kind_ok && (frame.payload.empty() ||
                    std::memcmp(stream.data() + p + 5, frame.payload.data(),
                                frame.payload.size()) == 0))
      return p;
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  mw::Bytes stream;  // everything fed so far
  FrameDecoder d;
  FrameDecoder visited;
  std::uint64_t frame_bytes = 0;
  std::size_t cursor = 0;

  while (!in.empty()) {
    // One byte of read size; 255 takes the next two bytes as a larger size.
    std::size_t n = in[0];
    in = in.subspan(1);
    if (n == 255 && in.size() >= 2) {
      n = std::size_t{in[0]} << 8 | in[1];
      in = in.subspan(2);
    }
    const auto chunk = in.first(std::min(n, in.size()));
    in = in.subspan(chunk.size());
    stream.insert(stream.end(), chunk.begin(), chunk.end());

    const std::uint64_t before = d.frames_decoded;
    const auto frames = decode_frames(d, chunk);
    if (d.read_offset > d.buffer.size()) std::abort();
    if (d.frames_decoded != before + frames.size()) std::abort();
    for (const auto& f : frames) {
      if (f.kind != FrameKind::Unknown &&
          static_cast<std::uint8_t>(f.kind) >= mw::protocol::kNamedFrameKinds)
        std::abort();
      cursor = find_frame(stream, cursor, f) + f.payload.size() + 5;
      frame_bytes += f.payload.size() + 5;
    }
    // Every byte fed is skipped, part of a returned frame, or still waiting.
    if (d.bytes_skipped + frame_bytes + (d.buffer.size() - d.read_offset) != stream.size())
      std::abort();

    std::size_t seen = 0;
    mw::protocol::visit_frames(visited, chunk, [&](FrameKind kind, std::span<const std::uint8_t> payload) {
      if (seen >= frames.size() || frames[seen].kind != kind ||
          !std::equal(payload.begin(), payload.end(), frames[seen].payload.begin(), frames[seen].payload.end()))
        std::abort();
      ++seen;
    });
    if (seen != frames.size() || visited.bytes_skipped != d.bytes_skipped ||
        visited.buffer.size() - visited.read_offset != d.buffer.size() - d.read_offset)
      std::abort();
  }
  return 0;
}
