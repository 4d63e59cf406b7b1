#include "mw/protocol/screen_messages.hpp"

#include "json_body.hpp"

namespace mw::protocol {

std::expected<ScreenControl, mw::json::Error> decode_screen_control(
    std::span<const std::uint8_t> payload) {
  return detail::read_record<ScreenControl>(payload);
}

std::expected<ScreenInput, mw::json::Error> decode_screen_input(
    std::span<const std::uint8_t> payload) {
  return detail::read_record<ScreenInput>(payload);
}

mw::Bytes encode_screen_info(const ScreenInfo& info) {
  return detail::frame_record(FrameKind::ScreenInfo, info);
}

mw::Bytes encode_screen_elements(const ScreenElements& page) {
  return detail::frame_record(FrameKind::ScreenElements, page);
}

mw::Bytes encode_screen_input_result(const ScreenInputResult& result) {
  return detail::frame_record(FrameKind::ScreenInputResult, result);
}

mw::Bytes encode_focus_state(const FocusState& state) {
  return detail::frame_record(FrameKind::FocusState, state);
}

}  // namespace mw::protocol
