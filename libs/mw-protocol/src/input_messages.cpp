#include "mw/protocol/input_messages.hpp"

#include "json_body.hpp"

namespace mw::protocol {

std::expected<TouchEvent, mw::json::Error> decode_touch_event(
    std::span<const std::uint8_t> payload) {
  return detail::read_record<TouchEvent>(payload);
}

std::expected<KeyEvent, mw::json::Error> decode_key_event(std::span<const std::uint8_t> payload) {
  return detail::read_record<KeyEvent>(payload);
}

}  // namespace mw::protocol
