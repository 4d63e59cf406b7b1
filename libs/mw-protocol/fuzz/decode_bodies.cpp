// Every JSON body decoder of the phone protocol. The first byte picks the decoder, the rest is
// the body. A body that decodes must survive being written again: through the record's own
// encoder where the PC has one, and through the described writer in every case.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "mw/base/json.hpp"
#include "mw/protocol/messages.hpp"
#include "mw/protocol/wire.hpp"

namespace {

using namespace mw::protocol;
using Input = std::span<const std::uint8_t>;
template <class T>
using Decoder = std::expected<T, mw::json::Error> (*)(Input);

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "%s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Non-finite floats are written as null, which no float member reads back; a record holding
// one is not expected to survive a second trip.
bool holds_null(const mw::json::Value& v) {
  if (v.is_null()) return true;
  if (v.is_array()) {
    for (const auto& e : v.as_array())
      if (holds_null(e)) return true;
  }
  if (v.is_object()) {
    for (const auto& [k, e] : v.as_object())
      if (holds_null(e)) return true;
  }
  return false;
}

bool written_with_null(std::string_view text) {
  auto parsed = mw::json::parse(text);
  if (!parsed) fail("writer produced text the parser refuses:", text);
  return holds_null(*parsed);
}

template <class T>
void expect_same(const T& first, const std::expected<T, mw::json::Error>& again,
                 std::string_view text) {
  if (!again) fail("written body does not decode:", again.error().text() + " in " + std::string(text));
  if (!(*again == first)) fail("written body decodes to another record:", text);
}

// Decodes, then writes through the described writer and reads that back.
template <class T>
const T* check_described(Decoder<T> decode, Input body, std::optional<T>& slot) {
  auto first = decode(body);
  if (!first) return nullptr;
  slot = std::move(*first);
  const std::string text = mw::json::to_string(*slot);
  if (!written_with_null(text)) expect_same(*slot, mw::json::from_string<T>(text), text);
  return &*slot;
}

// As above, and also through the PC's encoder for the record and back through the decoder.
template <class T, class Encode>
void check(Decoder<T> decode, Input body, FrameKind kind, Encode encode) {
  std::optional<T> slot;
  const T* record = check_described(decode, body, slot);
  if (record == nullptr) return;
  const mw::Bytes frame = encode(*record);
  if (frame.size() < kFrameHeaderSize || frame[4] != static_cast<std::uint8_t>(kind))
    fail("encoder framed under the wrong kind");
  const std::uint32_t length = (std::uint32_t{frame[0]} << 24) | (std::uint32_t{frame[1]} << 16) |
                               (std::uint32_t{frame[2]} << 8) | std::uint32_t{frame[3]};
  if (length != frame.size() - 4) fail("encoder wrote a wrong frame length");
  const Input payload = Input(frame).subspan(kFrameHeaderSize);
  const std::string_view text = mw::as_text(payload);
  if (!written_with_null(text)) expect_same(*record, decode(payload), text);
}

template <class T>
void check(Decoder<T> decode, Input body) {
  std::optional<T> slot;
  check_described(decode, body, slot);
}

using Check = void (*)(Input);
constexpr Check kChecks[] = {
    // handshake
    [](Input in) { check(decode_session_reply, in, FrameKind::SessionReply, encode_session_reply); },
    [](Input in) { check(decode_phone_hello, in); },
    // camera, audio, features
    [](Input in) { check(decode_stream_metadata, in); },
    [](Input in) {
      check(decode_audio_packet, in, FrameKind::SpeakerAudio,
            [](const AudioPacket& p) { return encode_audio_packet(FrameKind::SpeakerAudio, p); });
    },
    [](Input in) { check(decode_feature_state, in); },
    // trackpad, keyboard
    [](Input in) { check(decode_touch_event, in); },
    [](Input in) { check(decode_key_event, in); },
    // screen
    [](Input in) { check(decode_screen_control, in); },
    [](Input in) { check(decode_screen_input, in); },
    // files, clipboard, text commands
    [](Input in) { check(decode_file_offer, in); },
    [](Input in) { check(decode_file_complete, in); },
    [](Input in) {
      check(decode_clipboard, in, FrameKind::ClipboardSet,
            [](const Clipboard& c) { return encode_clipboard(FrameKind::ClipboardSet, c.text); });
    },
    [](Input in) { check(decode_text_command, in); },
    // applications and windows
    [](Input in) { check(decode_app_list, in, FrameKind::AppList, encode_app_list); },
    [](Input in) { check(decode_window_list, in, FrameKind::WindowList, encode_window_list); },
    [](Input in) { check(decode_activate_app, in); },
    [](Input in) { check(decode_quit_app, in); },
    // system commands, notifications, results
    [](Input in) { check(decode_system_command, in); },
    [](Input in) { check(decode_notification, in, FrameKind::Notification, encode_notification); },
    [](Input in) {
      check(decode_command_result, in, FrameKind::CommandResult, encode_command_result);
    },
    // agent
    [](Input in) { check(decode_agent_task, in); },
    [](Input in) { check(decode_agent_tool_invoke, in); },
    // conversation and workspaces
    [](Input in) { check(decode_conversation, in); },
    [](Input in) { check(decode_workspace_request, in); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pick = data[0] % std::size(kChecks);
  kChecks[pick](Input(data + 1, size - 1));
  return 0;
}
