#include "mw/vcam/frame_ring.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "ring_file.hpp"

namespace mw::vcam {

// ---- FrameRingWriter ------------------------------------------------------------------------

FrameRingWriter::FrameRingWriter(FrameRingWriter&&) noexcept = default;
FrameRingWriter& FrameRingWriter::operator=(FrameRingWriter&&) noexcept = default;
FrameRingWriter::~FrameRingWriter() = default;

void FrameRingWriter::publish_with(const std::function<void(std::uint8_t* back)>& fill) {
  const std::uint32_t back = front_index_ ^ 1u;
  const std::size_t n = picture_bytes();
  // The previous publication's header must be visible before the old front buffer is reused,
  // so that a reader which re-checks the sequence after its copy notices the overwrite.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  std::uint8_t* const view = file_.data();
  fill(view + kRingHeaderSize + n * back);
  ++frames_written_;
  front_index_ = back;

  // Pixels first, then the header; the sequence before the front index.
  std::atomic_thread_fence(std::memory_order_release);
  detail::store_word_release(view + ring_offset::magic,
                             std::uint64_t{kRingMagic} | (std::uint64_t{kRingVersion} << 32));
  const std::uint32_t fields[4] = {width_, height_, fps_, width_ * 4};
  std::memcpy(view + ring_offset::width, fields, sizeof fields);
  detail::store_word_release(view + ring_offset::sequence, frames_written_);
  detail::store_word_release(view + ring_offset::front_index, std::uint64_t{back});
}

std::expected<void, std::string> write_ring_frame(FrameRingWriter& writer,
                                                  std::span<const std::uint8_t> picture) {
  const std::size_t expected = writer.picture_bytes();
  if (picture.size() != expected) {
    return std::unexpected(fmt::format("frame is {} bytes, expected {}", picture.size(), expected));
  }
  writer.publish_with([&](std::uint8_t* back) { std::memcpy(back, picture.data(), expected); });
  return {};
}

std::expected<FrameRingWriter, std::string> create_frame_ring(std::uint32_t width,
                                                              std::uint32_t height,
                                                              std::uint32_t fps) {
  const auto path = frame_ring_path();
  if (!path) return std::unexpected(no_ring_folder_text());
  return create_frame_ring_at(*path, width, height, fps);
}

std::expected<FrameRingWriter, std::string> create_frame_ring_at(const std::filesystem::path& path,
                                                                 std::uint32_t width,
                                                                 std::uint32_t height,
                                                                 std::uint32_t fps) {
  if (width == 0 || height == 0) return std::unexpected(std::string("frame size must be non-zero"));
  if (width > kRingMaxSide || height > kRingMaxSide) {
    return std::unexpected(fmt::format("frame size {}x{} exceeds the {}-pixel ring limit", width,
                                       height, kRingMaxSide));
  }

  // Readable by the camera service, writable by us alone; never through a link.
  const std::uint64_t needed = kRingHeaderSize + std::uint64_t{width} * height * 8;
  auto file = win::map_file_for_publishing(path, needed);
  if (!file) return std::unexpected(std::move(file.error()));

  FrameRingWriter writer;
  writer.file_ = std::move(*file);
  writer.width_ = width;
  writer.height_ = height;
  writer.fps_ = fps;

  const std::uint32_t head[6] = {kRingMagic, kRingVersion, width, height, fps, width * 4};
  std::memcpy(writer.file_.data(), head, sizeof head);
  std::memset(writer.file_.data() + ring_offset::sequence, 0, 16);
  return writer;
}

}  // namespace mw::vcam
