// The frame ring: a memory-mapped file through which one process hands its newest picture to
// another without a lock. A 64-byte little-endian header is followed by two BGRA buffers; the
// writer fills the buffer readers are not told to read, then rewrites the header with the next
// sequence and that buffer's index. Used for the camera ring (we write, the camera source
// reads) and the display ring (the display driver writes, we read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mw/win/file_access.hpp"

namespace mw::vcam {

inline constexpr std::uint32_t kRingMagic = 0x4D574D56;  // file bytes 56 4D 57 4D
inline constexpr std::uint32_t kRingVersion = 1;
inline constexpr std::uint32_t kRingMaxSide = 8192;
inline constexpr std::size_t kRingHeaderSize = 64;
// Largest buffer a reader accepts (8192 x 8192 x 4).
inline constexpr std::uint64_t kRingMaxBuffer = 0x10000000;

inline constexpr std::string_view kCameraRingName = "vcam-ring.bin";
inline constexpr std::string_view kDisplayRingName = "vdisplay-ring.bin";

// Header field offsets.
namespace ring_offset {
inline constexpr std::size_t magic = 0, version = 4, width = 8, height = 12, fps = 16, stride = 20,
                             sequence = 24, front_index = 32;
}

// The header as a reader accepted it.
struct FrameRingHeader {
  std::uint32_t magic = kRingMagic;
  std::uint32_t version = kRingVersion;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t stride = 0;
  std::uint64_t sequence = 0;
  std::uint32_t front_index = 0;
};

// ProgramData / Myrtlewave / `file_name`; nothing when ProgramData names no folder
// (win::product_folder), so that no ring is ever made or read relative to the current folder.
std::optional<std::filesystem::path> ring_path(std::string_view file_name);
// The camera ring's path.
std::optional<std::filesystem::path> frame_ring_path();
inline std::optional<std::filesystem::path> camera_ring_path() { return frame_ring_path(); }
// The error of a ring whose path is none.
std::string no_ring_folder_text();

// ---- writer ---------------------------------------------------------------------------------

// The main program's open, writable ring. Move-only; destruction unmaps and closes.
class FrameRingWriter {
 public:
  // Out of line: GCC 12 warns about a string freed at -1 when it inlines these into a caller
  // that holds the writer in a std::expected.
  FrameRingWriter(FrameRingWriter&& other) noexcept;
  FrameRingWriter& operator=(FrameRingWriter&& other) noexcept;
  ~FrameRingWriter();

  std::uint64_t frames_written() const { return frames_written_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t fps() const { return fps_; }
  std::uint32_t front_index() const { return front_index_; }
  std::size_t picture_bytes() const { return std::size_t{width_} * height_ * 4; }

  // Publishes one picture by letting `fill` write picture_bytes() BGRA bytes straight into the
  // back buffer, then rewriting the header. Saves a copy when the caller converts anyway.
  void publish_with(const std::function<void(std::uint8_t* back)>& fill);

 private:
  friend std::expected<FrameRingWriter, std::string> create_frame_ring_at(
      const std::filesystem::path&, std::uint32_t, std::uint32_t, std::uint32_t);
  FrameRingWriter() = default;

  win::PublishedFileView file_;
  std::uint64_t frames_written_ = 0;
  std::uint32_t width_ = 0, height_ = 0, fps_ = 0, front_index_ = 0;
};

// Creates the folder and the file when missing (owner read-write, readable by others, never
// through a link, never another user's file), grows the file when too small, maps the first
// 64 + width x height x 8 bytes and writes a header with sequence 0.
std::expected<FrameRingWriter, std::string> create_frame_ring(std::uint32_t width,
                                                              std::uint32_t height,
                                                              std::uint32_t fps);
std::expected<FrameRingWriter, std::string> create_frame_ring_at(const std::filesystem::path& path,
                                                                 std::uint32_t width,
                                                                 std::uint32_t height,
                                                                 std::uint32_t fps);

// Publishes `picture` (exactly width x height x 4 BGRA bytes); otherwise the ring is untouched
// and the result is "frame is {given} bytes, expected {expected}".
std::expected<void, std::string> write_ring_frame(FrameRingWriter& writer,
                                                  std::span<const std::uint8_t> picture);

// ---- reader ---------------------------------------------------------------------------------

// A read-only mapping of a whole ring file, with its length when it was opened.
class FrameRingReader {
 public:
  FrameRingReader(FrameRingReader&& other) noexcept = default;
  FrameRingReader& operator=(FrameRingReader&& other) noexcept = default;
  FrameRingReader(const FrameRingReader&) = delete;
  FrameRingReader& operator=(const FrameRingReader&) = delete;

  std::span<const std::uint8_t> view() const { return file_.bytes(); }
  std::int64_t file_size() const { return static_cast<std::int64_t>(file_.bytes().size()); }

 private:
  friend std::optional<FrameRingReader> open_frame_ring_at(const std::filesystem::path&);
  FrameRingReader() = default;

  win::ReadOnlyFileView file_;
};

// One picture copied out of a ring.
struct RingFrame {
  std::uint64_t sequence = 0;
  std::uint32_t version = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t stride = 0;
  std::uint32_t front_index = 0;
  std::vector<std::uint8_t> pixels;  // stride x height bytes
};

// Where the front buffer lies, once the header and the file length passed the size rules.
struct RingFrameSizes {
  std::uint64_t buffer_length = 0;
  std::uint64_t front_offset = 0;
};

// The camera ring (nothing when missing or unmappable), or any ring file.
std::optional<FrameRingReader> open_frame_ring();
std::optional<FrameRingReader> open_frame_ring_at(const std::filesystem::path& path);

// The header when magic, version, sizes, stride and front index are acceptable.
std::optional<FrameRingHeader> parse_ring_header(std::span<const std::uint8_t> view);
// The buffer length (1 to 256 MiB), a file holding both buffers, and a front buffer inside it.
std::optional<RingFrameSizes> ring_frame_sizes(const FrameRingHeader& header,
                                               std::uint64_t file_length);
// The newest complete picture, or nothing (bad header, short file, nothing published yet).
std::optional<RingFrame> read_ring_frame(const FrameRingReader& reader);

// The newest picture where it lies in the mapping, for a reader that converts it as it reads
// instead of copying it first. The bytes are the writer's: they count only if
// ring_frame_unchanged says so after they were used (the writer reuses a buffer two
// publications later), as read_ring_frame's copy does.
struct RingFrameView {
  FrameRingHeader header;
  std::span<const std::uint8_t> pixels;  // stride x height bytes
};
std::optional<RingFrameView> peek_ring_frame(const FrameRingReader& reader);
bool ring_frame_unchanged(const FrameRingReader& reader, const RingFrameView& frame);
// How often a reader takes a picture again that the writer overwrote under it before it gives
// up for this request (the next request will find a settled picture).
inline constexpr int kRingCopyAttempts = 3;
// How often peek_ring_frame reads a header again that it caught halfway through the writer's
// update before it reports no picture for this request.
inline constexpr int kRingHeaderAttempts = 4;

// The newest picture handed to `use(const RingFrameView&)` in place, taken again when the
// writer overwrote it meanwhile; the header of the picture `use` last saw whole, or nothing
// (as read_ring_frame, or every attempt overwritten: then drop what `use` made of it).
template <class Use>
std::optional<FrameRingHeader> read_ring_frame_with(const FrameRingReader& reader, Use&& use) {
  for (int attempt = 0; attempt < kRingCopyAttempts; ++attempt) {
    const auto frame = peek_ring_frame(reader);
    if (!frame) return std::nullopt;
    use(*frame);
    if (ring_frame_unchanged(reader, *frame)) return frame->header;
  }
  return std::nullopt;
}

// Box-filter scaling of a BGRA picture; empty on a zero size or too few bytes.
std::vector<std::uint8_t> scale_bgra(std::span<const std::uint8_t> bytes, std::uint32_t sw,
                                     std::uint32_t sh, std::uint32_t dw, std::uint32_t dh);

}  // namespace mw::vcam
