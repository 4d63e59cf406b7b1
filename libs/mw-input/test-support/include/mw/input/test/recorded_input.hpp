// What the stand-in's SendInput recorded, flattened, with short builders for the expected
// tables: K(vk) / K(vk, up) for a key, U(unit) for a typed unit, M(flags, dx, dy, data) for the
// mouse.
#pragma once

#include <cstdint>
#include <ostream>
#include <variant>
#include <vector>

#include "mw/win/testing.hpp"

namespace mw::input::test {

namespace wt = mw::win::testing;

inline wt::SentInput K(win::WORD vk, bool up = false) {
  return wt::KeyInput{vk, 0, up ? win::keyeventf_keyup : 0u, 0, 0};
}
inline wt::SentInput U(char16_t unit, bool up) {
  return wt::KeyInput{0, static_cast<win::WORD>(unit), win::keyeventf_unicode | (up ? win::keyeventf_keyup : 0u), 0, 0};
}
inline wt::SentInput M(win::DWORD flags, win::LONG dx = 0, win::LONG dy = 0, std::int32_t data = 0) {
  return wt::MouseInput{dx, dy, static_cast<win::DWORD>(data), flags, 0, 0};
}

// Every INPUT sent after the first `skip` calls, in order.
inline std::vector<wt::SentInput> inputs_since(std::size_t skip = 0) {
  std::vector<wt::SentInput> out;
  const auto calls = wt::send_input_calls();
  for (std::size_t i = skip; i < calls.size(); ++i) out.insert(out.end(), calls[i].begin(), calls[i].end());
  return out;
}

}  // namespace mw::input::test

namespace mw::win::testing {
inline std::ostream& operator<<(std::ostream& os, const SentInput& in) {
  if (const auto* k = std::get_if<KeyInput>(&in))
    return os << "key{vk=" << k->vk << " scan=" << k->scan << " flags=" << k->flags << "}";
  const auto& m = std::get<MouseInput>(in);
  return os << "mouse{flags=0x" << std::hex << m.flags << std::dec << " dx=" << m.dx << " dy=" << m.dy
            << " data=" << static_cast<std::int32_t>(m.data) << "}";
}
}  // namespace mw::win::testing
