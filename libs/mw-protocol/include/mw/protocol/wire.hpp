// Frames on the phone stream: a u32 big-endian length L (kind byte + payload), the kind byte,
// the payload. The reader cuts a byte stream into frames and resynchronises after damage.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "mw/base/bytes.hpp"

namespace mw::protocol {

enum class FrameKind : std::uint8_t {
  Metadata = 0,
  Video = 1,
  Sps = 2,
  Pps = 3,
  Touch = 4,
  Key = 5,
  Audio = 6,
  FeatureControl = 7,
  FeatureState = 8,
  Ping = 9,
  ClientHello = 10,
  SessionReply = 11,
  AppList = 12,
  AppListRequest = 13,
  ActivateApp = 14,
  FileOffer = 15,
  FileChunk = 16,
  FileComplete = 17,
  FileAck = 18,
  ClipboardSet = 19,
  TextCommand = 20,
  CameraCommand = 21,
  QuitApp = 22,
  WindowListRequest = 23,
  WindowList = 24,
  SystemCommand = 25,
  ScreenVideo = 26,
  ScreenSps = 27,
  ScreenPps = 28,
  ScreenControl = 29,
  ScreenInput = 30,
  ScreenInfo = 31,
  InstalledAppsRequest = 32,
  InstalledApps = 33,
  Notification = 34,
  CommandResult = 35,
  SpeakerAudio = 36,
  RequestKeyframe = 37,
  ClientProof = 38,
  PhoneHello = 39,
  AgentState = 40,
  AgentAction = 41,
  FocusState = 42,
  Conversation = 43,
  ConversationAppend = 44,
  ClipboardRequest = 45,
  ClipboardSnapshot = 46,
  ScreenElements = 47,
  AgentTask = 48,
  AgentToolAdvertise = 49,
  AgentToolInvoke = 50,
  AgentToolResult = 51,
  WorkspaceRequest = 52,
  WorkspaceState = 53,
  ScreenInputResult = 54,
  ViewerState = 55,
  Unknown = 255,
};

// Number of named kinds (0 .. kNamedFrameKinds - 1).
inline constexpr std::uint8_t kNamedFrameKinds = 56;

// Largest valid L (kind byte included), and so the largest payload a peer accepts.
inline constexpr std::uint32_t kMaxFrameLength = 0x4000000;
inline constexpr std::size_t kMaxPayload = kMaxFrameLength - 1;
// Length field plus kind byte.
inline constexpr std::size_t kFrameHeaderSize = 5;

// The kind's name, which is also its text in log lines ("Unknown" for 255).
std::string_view frame_kind_name(FrameKind kind);
// A received kind byte: 56 or more becomes Unknown.
FrameKind frame_kind_from_byte(std::uint8_t byte);

struct Frame {
  FrameKind kind = FrameKind::Unknown;
  mw::Bytes payload;
};

// Reader state of one byte stream. Invariant: read_offset <= buffer.size().
struct FrameDecoder {
  mw::Bytes buffer;
  std::uint64_t read_offset = 0;
  std::uint64_t frames_decoded = 0;
  std::uint64_t bytes_skipped = 0;
};

// Appends `bytes` and returns every frame now complete, in stream order. Never fails: an
// invalid length (0 or above kMaxFrameLength) is stepped over one byte at a time and counted
// in bytes_skipped. A partial frame stays buffered for the next call.
std::vector<Frame> decode_frames(FrameDecoder& decoder, std::span<const std::uint8_t> bytes);

// One decoded frame where its bytes lie, valid only while the visitor runs.
using FrameVisitor = std::function<void(FrameKind kind, std::span<const std::uint8_t> payload)>;

// decode_frames without copying the frames: each one, in stream order, goes to `on_frame` where
// it lies, in `bytes` or, for a frame begun by an earlier call, in the decoder's buffer. Only a
// frame cut by the end of a read is kept, and only the bytes of it received so far. The
// decoder's counters and the stream it leaves buffered are the same as after decode_frames, so
// the two can take turns on one stream. `on_frame` must not use the decoder.
void visit_frames(FrameDecoder& decoder, std::span<const std::uint8_t> bytes, const FrameVisitor& on_frame);

// The 5 bytes before a payload of `payload_size` bytes.
void write_frame_header(std::uint8_t* out, std::uint8_t kind, std::size_t payload_size);

// One whole frame. The size is not checked: callers keep payloads at or below kMaxPayload.
mw::Bytes encode_frame(std::uint8_t kind, std::span<const std::uint8_t> payload);
mw::Bytes encode_frame(FrameKind kind, std::span<const std::uint8_t> payload);

// Ping body: microseconds since the Unix epoch, u64 big-endian, exactly 8 bytes.
inline constexpr std::size_t kPingPayloadSize = 8;
mw::Bytes encode_ping_payload(std::uint64_t unix_micros);
// The value, or nothing unless the payload is exactly 8 bytes.
std::optional<std::uint64_t> decode_ping_payload(std::span<const std::uint8_t> payload);
mw::Bytes encode_ping_frame(std::uint64_t unix_micros);

// A frame with an empty body (AppListRequest, RequestKeyframe, ...). Received empty bodies are
// ignored whatever their length, so there is no decoder.
mw::Bytes encode_empty_frame(FrameKind kind);

}  // namespace mw::protocol
