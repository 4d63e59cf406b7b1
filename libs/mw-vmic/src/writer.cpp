#include "mw/vmic/writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

#include "mw/base/files.hpp"
#include "mw/base/text.hpp"
#include "mw/os/logon_task.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/file_mapping.hpp"
#include "mw/win/format_message.hpp"

namespace mw::vmic {

static_assert(std::endian::native == std::endian::little, "the ring header is stored as native words");

namespace {

// The driver runs under another account and stores its read position, so the file is readable
// and writable by every local user (the access list icacls sets gives the same); only the
// folder's owner may add or replace files in it.
constexpr mode_t kRingFileMode = 0666;
constexpr mode_t kRingFolderMode = 0755;

std::uint32_t load_u32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void store_u32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// The positions are whole words shared with another process: never split, never reordered.
std::uint64_t load_u64_acquire(const std::uint8_t* p) {
  return __atomic_load_n(reinterpret_cast<const std::uint64_t*>(p), __ATOMIC_ACQUIRE);
}
std::uint64_t load_u64_relaxed(const std::uint8_t* p) {
  return __atomic_load_n(reinterpret_cast<const std::uint64_t*>(p), __ATOMIC_RELAXED);
}
void store_u64_release(std::uint8_t* p, std::uint64_t v) {
  __atomic_store_n(reinterpret_cast<std::uint64_t*>(p), v, __ATOMIC_RELEASE);
}

bool valid_rate(std::uint32_t r) { return r >= 8000 && r <= 192000; }
bool valid_channels(std::uint32_t c) { return c == 1 || c == 2; }
bool valid_capacity(std::uint32_t cap) { return cap >= kMicRingMinCapacity && cap <= kMicRingMaxCapacity; }

void store_header_fields(std::uint8_t* view, const MicRingState& s) {
  store_u32(view + mic_ring_offset::magic, kMicRingMagic);
  store_u32(view + mic_ring_offset::version, kMicRingVersion);
  store_u32(view + mic_ring_offset::sample_rate, s.sample_rate);
  store_u32(view + mic_ring_offset::channels, s.channels);
  store_u32(view + mic_ring_offset::bits, 16);
  store_u32(view + mic_ring_offset::capacity, s.capacity);
  store_u32(view + mic_ring_offset::dropped, s.dropped_chunks);
  store_u32(view + mic_ring_offset::reserved, s.reserved);
}

// "{message} (os error {code})" for a Windows error code.
std::string win_error_text(std::uint32_t code) {
  auto text = win::format_message_from_system(code);
  const std::string message = text ? std::string(trim_white_space(utf16_to_utf8_lossy(*text))) : "unknown error";
  return fmt::format("{} (os error {})", message, code);
}

std::expected<void, std::string> ensure_file_size(const UniqueFd& file, std::uint64_t size) {
  const auto current = win::get_file_size_ex(file.get());
  if (!current) return std::unexpected(fmt::format("GetFileSizeEx: {}", win_error_text(current.error())));
  if (*current >= size) return {};
  if (auto grown = win::set_file_size(file.get(), size); !grown)
    return std::unexpected(fmt::format("grow ring to {} bytes: {}", size, win_error_text(grown.error())));
  return {};
}

// Trimmed UTF-8 (invalid bytes replaced) of one of the tool's streams.
std::string tool_text(const std::string& bytes) { return std::string(trim_white_space(to_valid_utf8(bytes))); }

}  // namespace

std::optional<std::filesystem::path> mic_ring_path() {
  auto folder = win::product_folder("ProgramData");
  if (!folder) return std::nullopt;
  return *folder / "vmic-ring.bin";
}

// ---- MicRingWriter --------------------------------------------------------------------------

MicRingWriter::MicRingWriter(MicRingWriter&& o) noexcept = default;
MicRingWriter& MicRingWriter::operator=(MicRingWriter&& o) noexcept = default;
MicRingWriter::~MicRingWriter() = default;

// ---- creation -------------------------------------------------------------------------------

std::expected<MicRingWriter, std::string> create_mic_ring(std::uint32_t sample_rate, std::uint32_t channels,
                                                          std::uint32_t capacity) {
  const auto path = mic_ring_path();
  if (!path) return std::unexpected(std::string("ProgramData names no folder for the ring"));
  return create_mic_ring_at(*path, sample_rate, channels, capacity);
}

std::expected<MicRingWriter, std::string> create_mic_ring_at(const std::filesystem::path& path,
                                                             std::uint32_t sample_rate, std::uint32_t channels,
                                                             std::uint32_t capacity) {
  if (!valid_rate(sample_rate)) return std::unexpected(fmt::format("unsupported sample rate {}", sample_rate));
  if (!valid_channels(channels)) return std::unexpected(fmt::format("unsupported channel count {}", channels));
  if (!valid_capacity(capacity) || capacity % (channels * 2) != 0) {
    return std::unexpected(fmt::format("unsupported ring capacity {}", capacity));
  }

  auto opened = mw::open_shared_file(path, kRingFileMode, kRingFolderMode);
  if (!opened) return std::unexpected(mw::shared_file_error_text(path, opened.error(), "CreateFileW: "));
  UniqueFd file = std::move(opened->fd);

  const std::uint64_t size = kMicRingHeaderSize + capacity;
  if (auto grown = ensure_file_size(file, size); !grown) return std::unexpected(grown.error());
  if (auto acl = restrict_ring_acl(path); !acl) return std::unexpected(acl.error());

  auto view = win::map_view_of_file(file.get(), size);
  if (!view) return std::unexpected(std::string("MapViewOfFile returned null"));

  MicRingWriter writer;
  writer.file_ = std::move(file);
  writer.view_ = std::move(*view);
  writer.state_ = MicRingState{0, sample_rate, channels, capacity, 0, 0};
  // A fresh header; the spare bytes and the data keep what the file held, since a reader never
  // looks beyond the write position.
  store_header_fields(writer.view_.data(), writer.state_);
  store_u64_release(writer.view_.data() + mic_ring_offset::read_position, 0);
  store_u64_release(writer.view_.data() + mic_ring_offset::write_position, 0);
  return writer;
}

std::expected<void, std::string> restrict_ring_acl(const std::filesystem::path& path) {
  const std::string args[] = {path.string(),        "/inheritance:r",     "/grant:r",          "SYSTEM:(F)",
                              "Administrators:(F)", "LOCAL SERVICE:(F)", "INTERACTIVE:(F)"};
  auto run = os::run_system_program(u"icacls", args);
  if (!run) {
    return std::unexpected(fmt::format("icacls could not be started: {}", win_error_text(run.error())));
  }
  if (run->exit_code != 0) {
    std::string text = tool_text(run->stderr_bytes);
    if (text.empty()) text = tool_text(run->stdout_bytes);
    return std::unexpected(fmt::format("icacls failed on {}: {}", path.string(), text));
  }
  return {};
}

// ---- writing --------------------------------------------------------------------------------

void write_mic_ring(MicRingWriter& writer, std::span<const std::uint8_t> chunk) {
  write_mic_ring_view({writer.view_.data(), writer.view_.size()}, writer.state_, chunk);
}

void write_mic_ring_view(std::span<std::uint8_t> view, MicRingState& s, std::span<const std::uint8_t> chunk) {
  if (chunk.empty() || s.capacity == 0 || view.size() < kMicRingHeaderSize + s.capacity) return;
  std::uint8_t* v = view.data();

  // The reader's position, trusted only inside a consistent header and never beyond what was
  // written: otherwise write - read could wrap and let us overwrite unread data.
  const std::uint32_t h_channels = load_u32(v + mic_ring_offset::channels);
  const std::uint32_t h_capacity = load_u32(v + mic_ring_offset::capacity);
  bool consistent = load_u32(v + mic_ring_offset::magic) == kMicRingMagic &&
                    load_u32(v + mic_ring_offset::version) == kMicRingVersion &&
                    valid_rate(load_u32(v + mic_ring_offset::sample_rate)) && valid_channels(h_channels) &&
                    load_u32(v + mic_ring_offset::bits) == 16 && valid_capacity(h_capacity) &&
                    h_capacity % (h_channels * 2) == 0;
  std::uint64_t read = load_u64_acquire(v + mic_ring_offset::read_position);
  if (read > load_u64_relaxed(v + mic_ring_offset::write_position) || read > s.write_position) consistent = false;
  if (!consistent) read = 0;

  const std::uint64_t length = chunk.size();
  if (s.write_position + length - read > s.capacity) {
    ++s.dropped_chunks;
  } else {
    const std::uint64_t offset = s.write_position % s.capacity;
    const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(length, s.capacity - offset));
    std::memcpy(v + kMicRingHeaderSize + offset, chunk.data(), first);
    std::memcpy(v + kMicRingHeaderSize, chunk.data() + first, chunk.size() - first);
    s.write_position += length;
  }

  store_header_fields(v, s);
  if (!consistent) store_u64_release(v + mic_ring_offset::read_position, 0);
  // The data and the header before the position that covers them.
  store_u64_release(v + mic_ring_offset::write_position, s.write_position);
}

}  // namespace mw::vmic
