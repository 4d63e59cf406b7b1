#include "mw/protocol/wire.hpp"

#include <array>

namespace mw::protocol {
namespace {

constexpr std::array<std::string_view, kNamedFrameKinds> kKindNames = {
    "Metadata",          "Video",              "Sps",
    "Pps",               "Touch",              "Key",
    "Audio",             "FeatureControl",     "FeatureState",
    "Ping",              "ClientHello",        "SessionReply",
    "AppList",           "AppListRequest",     "ActivateApp",
    "FileOffer",         "FileChunk",          "FileComplete",
    "FileAck",           "ClipboardSet",       "TextCommand",
    "CameraCommand",     "QuitApp",            "WindowListRequest",
    "WindowList",        "SystemCommand",      "ScreenVideo",
    "ScreenSps",         "ScreenPps",          "ScreenControl",
    "ScreenInput",       "ScreenInfo",         "InstalledAppsRequest",
    "InstalledApps",     "Notification",       "CommandResult",
    "SpeakerAudio",      "RequestKeyframe",    "ClientProof",
    "PhoneHello",        "AgentState",         "AgentAction",
    "FocusState",        "Conversation",       "ConversationAppend",
    "ClipboardRequest",  "ClipboardSnapshot",  "ScreenElements",
    "AgentTask",         "AgentToolAdvertise", "AgentToolInvoke",
    "AgentToolResult",   "WorkspaceRequest",   "WorkspaceState",
    "ScreenInputResult", "ViewerState",
};

// Bytes consumed before a compaction is worth its move.
constexpr std::uint64_t kCompactThreshold = 0x10000;

std::uint32_t load_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

void store_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

std::string_view frame_kind_name(FrameKind kind) {
  auto n = static_cast<std::uint8_t>(kind);
  return n < kNamedFrameKinds ? kKindNames[n] : std::string_view{"Unknown"};
}

FrameKind frame_kind_from_byte(std::uint8_t byte) {
  return byte < kNamedFrameKinds ? static_cast<FrameKind>(byte) : FrameKind::Unknown;
}

std::vector<Frame> decode_frames(FrameDecoder& d, std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) d.buffer.insert(d.buffer.end(), bytes.begin(), bytes.end());

  std::vector<Frame> frames;
  while (d.buffer.size() - d.read_offset >= 4) {
    const std::uint8_t* at = d.buffer.data() + d.read_offset;
    const std::uint32_t len = load_be32(at);
    if (len == 0 || len > kMaxFrameLength) {
      // Damaged position: the next candidate header starts one byte further on.
      ++d.read_offset;
      ++d.bytes_skipped;
      continue;
    }
    if (d.buffer.size() - d.read_offset < std::uint64_t{len} + 4) break;

    Frame frame{frame_kind_from_byte(at[4]), mw::Bytes(at + 5, at + 4 + len)};
    d.read_offset += std::uint64_t{len} + 4;
    ++d.frames_decoded;

    if (d.read_offset >= kCompactThreshold && 2 * d.read_offset >= d.buffer.size()) {
      d.buffer.erase(d.buffer.begin(),
                     d.buffer.begin() + static_cast<std::ptrdiff_t>(d.read_offset));
      d.read_offset = 0;
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

void visit_frames(FrameDecoder& d, std::span<const std::uint8_t> bytes, const FrameVisitor& on_frame) {
  const auto take = [&](std::size_t n) {
    d.buffer.insert(d.buffer.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    bytes = bytes.subspan(n);
  };
  if (d.read_offset > 0 && d.read_offset < d.buffer.size()) {
    d.buffer.erase(d.buffer.begin(), d.buffer.begin() + static_cast<std::ptrdiff_t>(d.read_offset));
    d.read_offset = 0;
  }
  // First what an earlier call kept, topped up from `bytes` no further than its frame's end.
  while (d.read_offset < d.buffer.size()) {
    const std::uint64_t have = d.buffer.size() - d.read_offset;
    if (have < 4) {
      take(std::min<std::size_t>(4 - have, bytes.size()));
      if (d.buffer.size() - d.read_offset < 4) return;
    }
    const std::uint32_t len = load_be32(d.buffer.data() + d.read_offset);
    if (len == 0 || len > kMaxFrameLength) {
      ++d.read_offset;
      ++d.bytes_skipped;
      continue;
    }
    const std::uint64_t whole = std::uint64_t{len} + 4;
    const std::uint64_t missing = whole - std::min(whole, d.buffer.size() - d.read_offset);
    if (missing > bytes.size()) {
      take(bytes.size());
      return;
    }
    take(static_cast<std::size_t>(missing));
    const std::uint8_t* at = d.buffer.data() + d.read_offset;
    d.read_offset += whole;
    ++d.frames_decoded;
    on_frame(frame_kind_from_byte(at[4]), std::span(at + 5, len - 1));
  }
  d.buffer.clear();
  d.read_offset = 0;

  // Then the frames that lie whole in `bytes`, where they are.
  std::size_t at = 0;
  while (bytes.size() - at >= 4) {
    const std::uint32_t len = load_be32(bytes.data() + at);
    if (len == 0 || len > kMaxFrameLength) {
      ++at;
      ++d.bytes_skipped;
      continue;
    }
    if (bytes.size() - at < std::uint64_t{len} + 4) break;
    const std::uint8_t* frame = bytes.data() + at;
    at += std::size_t{len} + 4;
    ++d.frames_decoded;
    on_frame(frame_kind_from_byte(frame[4]), std::span(frame + 5, len - 1));
  }
  d.buffer.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
}

void write_frame_header(std::uint8_t* out, std::uint8_t kind, std::size_t payload_size) {
  store_be32(out, static_cast<std::uint32_t>(payload_size + 1));
  out[4] = kind;
}

mw::Bytes encode_frame(std::uint8_t kind, std::span<const std::uint8_t> payload) {
  // Reserve then append: one allocation and no zero fill of what the payload overwrites.
  mw::Bytes out;
  out.reserve(payload.size() + kFrameHeaderSize);
  out.resize(kFrameHeaderSize);
  write_frame_header(out.data(), kind, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

mw::Bytes encode_frame(FrameKind kind, std::span<const std::uint8_t> payload) {
  return encode_frame(static_cast<std::uint8_t>(kind), payload);
}

mw::Bytes encode_ping_payload(std::uint64_t unix_micros) {
  mw::Bytes out(kPingPayloadSize);
  for (std::size_t i = 0; i < kPingPayloadSize; ++i)
    out[i] = static_cast<std::uint8_t>(unix_micros >> (8 * (kPingPayloadSize - 1 - i)));
  return out;
}

std::optional<std::uint64_t> decode_ping_payload(std::span<const std::uint8_t> payload) {
  if (payload.size() != kPingPayloadSize) return std::nullopt;
  std::uint64_t v = 0;
  for (std::uint8_t b : payload) v = (v << 8) | b;
  return v;
}

mw::Bytes encode_ping_frame(std::uint64_t unix_micros) {
  return encode_frame(FrameKind::Ping, encode_ping_payload(unix_micros));
}

mw::Bytes encode_empty_frame(FrameKind kind) { return encode_frame(kind, {}); }

}  // namespace mw::protocol
