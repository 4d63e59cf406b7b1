#include <array>

#include "mw/base/text.hpp"
#include "mw/input/engine.hpp"
#include "mw/win/input.hpp"

namespace mw::input {
namespace {

// Mac virtual key codes 0..126 to Windows virtual keys; 0 marks a code without a key here
// (keypad, F13 and above, media keys). Both command keys are the Windows key, and left and
// right Shift, Option and Control become the generic key.
constexpr std::array<std::uint16_t, 127> kMacKeyToVk = [] {
  std::array<std::uint16_t, 127> t{};
  const std::pair<int, std::uint16_t> rows[] = {
      {0, 0x41},   {1, 0x53},   {2, 0x44},   {3, 0x46},   {4, 0x48},   {5, 0x47},   {6, 0x5A},
      {7, 0x58},   {8, 0x43},   {9, 0x56},   {11, 0x42},  {12, 0x51},  {13, 0x57},  {14, 0x45},
      {15, 0x52},  {16, 0x59},  {17, 0x54},  {18, 0x31},  {19, 0x32},  {20, 0x33},  {21, 0x34},
      {22, 0x36},  {23, 0x35},  {24, 0xBB},  {25, 0x39},  {26, 0x37},  {27, 0xBD},  {28, 0x38},
      {29, 0x30},  {30, 0xDD},  {31, 0x4F},  {32, 0x55},  {33, 0xDB},  {34, 0x49},  {35, 0x50},
      {36, 0x0D},  {37, 0x4C},  {38, 0x4A},  {39, 0xDE},  {40, 0x4B},  {41, 0xBA},  {42, 0xDC},
      {43, 0xBC},  {44, 0xBF},  {45, 0x4E},  {46, 0x4D},  {47, 0xBE},  {48, 0x09},  {49, 0x20},
      {50, 0xC0},  {51, 0x08},  {53, 0x1B},  {54, 0x5B},  {55, 0x5B},  {56, 0x10},  {57, 0x14},
      {58, 0x12},  {59, 0x11},  {60, 0x10},  {61, 0x12},  {62, 0x11},  {96, 0x74},  {97, 0x75},
      {98, 0x76},  {99, 0x72},  {100, 0x77}, {101, 0x78}, {103, 0x7A}, {109, 0x79}, {111, 0x7B},
      {115, 0x24}, {116, 0x21}, {117, 0x2E}, {118, 0x73}, {119, 0x23}, {120, 0x71}, {121, 0x22},
      {122, 0x70}, {123, 0x25}, {124, 0x27}, {125, 0x28}, {126, 0x26},
  };
  for (const auto& [mac, vk] : rows) t[static_cast<std::size_t>(mac)] = vk;
  return t;
}();

// The US layout's printable ASCII characters: Mac key code, and whether Shift is needed.
struct CharKey {
  char c;
  std::uint16_t mac;
  bool shift;
};
constexpr CharKey kSymbols[] = {
    {' ', 49, false}, {'-', 27, false}, {'=', 24, false}, {'[', 33, false}, {']', 30, false},
    {'\\', 42, false}, {';', 41, false}, {'\'', 39, false}, {',', 43, false}, {'.', 47, false},
    {'/', 44, false}, {'`', 50, false}, {'!', 18, true},  {'@', 19, true},  {'#', 20, true},
    {'$', 21, true},  {'%', 23, true},  {'^', 22, true},  {'&', 26, true},  {'*', 28, true},
    {'(', 25, true},  {')', 29, true},  {'_', 27, true},  {'+', 24, true},  {'{', 33, true},
    {'}', 30, true},  {'|', 42, true},  {':', 41, true},  {'"', 39, true},  {'<', 43, true},
    {'>', 47, true},  {'?', 44, true},  {'~', 50, true},
};

// The Mac code whose row holds the Windows key `vk` (letters and digits are their own VK).
std::optional<std::uint16_t> mac_code_of_vk(std::uint16_t vk) {
  for (std::size_t i = 0; i < kMacKeyToVk.size(); ++i)
    if (kMacKeyToVk[i] == vk) return static_cast<std::uint16_t>(i);
  return std::nullopt;
}

void type_units(const std::u16string& units) {
  if (units.empty()) return;
  std::vector<win::INPUT> inputs(units.size() * 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    for (int up = 0; up < 2; ++up) {
      auto& in = inputs[i * 2 + static_cast<std::size_t>(up)];
      in.type = win::input_keyboard;
      in.ki.wScan = static_cast<std::uint16_t>(units[i]);
      in.ki.dwFlags = win::keyeventf_unicode | (up ? win::keyeventf_keyup : 0);
    }
  }
  (void)win::send_input(static_cast<win::UINT>(inputs.size()), inputs.data(), sizeof(win::INPUT));
}

}  // namespace

std::optional<std::uint16_t> mac_key_to_vk(std::uint32_t code) {
  if (code >= kMacKeyToVk.size() || kMacKeyToVk[code] == 0) return std::nullopt;
  return kMacKeyToVk[code];
}

std::optional<std::pair<std::uint16_t, bool>> char_to_mac_key(char32_t c) {
  if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  else if (c >= U'A' && c <= U'Z') {
    if (auto mac = mac_code_of_vk(static_cast<std::uint16_t>(c))) return std::pair{*mac, true};
    return std::nullopt;
  }
  if ((c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')) {
    if (auto mac = mac_code_of_vk(static_cast<std::uint16_t>(c))) return std::pair{*mac, false};
    return std::nullopt;
  }
  for (const auto& s : kSymbols)
    if (static_cast<char32_t>(s.c) == c) return std::pair{s.mac, s.shift};
  return std::nullopt;
}

std::vector<KeyStroke> key_event_to_actions(const protocol::KeyEvent& event) {
  using protocol::KeyAction;
  if (event.action == KeyAction::Down || event.action == KeyAction::Up) {
    if (event.keycode)
      if (auto vk = mac_key_to_vk(*event.keycode))
        return {stroke::Key{*vk, event.modifiers, event.action == KeyAction::Down}};
    return {stroke::None{}};
  }
  if (!event.text || event.text->empty()) return {stroke::None{}};
  if (event.modifiers == 0) return {stroke::Type{utf8_to_utf16_lossy(*event.text)}};
  std::vector<KeyStroke> out;
  const std::string_view text = *event.text;
  for (std::size_t i = 0; i < text.size();) {
    const auto step = decode_utf8(text, i);
    const std::string_view character = text.substr(i, step.length);
    i += step.length;
    const auto mac = char_to_mac_key(step.code_point);
    const auto vk = mac ? mac_key_to_vk(mac->first) : std::nullopt;
    if (vk) {
      out.emplace_back(stroke::Tap{*vk, static_cast<std::uint8_t>(event.modifiers | (mac->second ? protocol::kModifierShift : 0))});
    } else {
      out.emplace_back(stroke::Type{utf8_to_utf16_lossy(character)});
    }
  }
  return out;
}

void send_key_actions(InputEngine& engine, const protocol::KeyEvent& event) {
  for (const auto& s : key_event_to_actions(event)) {
    if (const auto* k = std::get_if<stroke::Key>(&s)) {
      const auto m = modifier_vks(k->modifiers);
      for (const auto mk : m)
        if (mk != k->vk) send_key_input(mk, true);
      send_key_input(k->vk, k->down);
      const bool modifiers_stay = contains_u16(k->vk, m);
      if (!m.empty() && !modifiers_stay)
        for (auto it = m.rbegin(); it != m.rend(); ++it) send_key_input(*it, false);
      // Remembered so that the end of a session does not leave a key pressed.
      const auto remember = [&](std::uint16_t vk) {
        if (!contains_u16(vk, engine.key_event_keys)) engine.key_event_keys.push_back(vk);
      };
      if (modifiers_stay)
        for (const auto mk : m)
          if (mk != k->vk) remember(mk);
      if (k->down) remember(k->vk);
      else std::erase(engine.key_event_keys, k->vk);
    } else if (const auto* t = std::get_if<stroke::Tap>(&s)) {
      const auto m = modifier_vks(t->modifiers);
      for (const auto mk : m)
        if (mk != t->vk) send_key_input(mk, true);
      send_key_input(t->vk, true);
      send_key_input(t->vk, false);
      for (auto it = m.rbegin(); it != m.rend(); ++it)
        if (*it != t->vk) send_key_input(*it, false);
    } else if (const auto* u = std::get_if<stroke::Type>(&s)) {
      type_units(u->units);
    }
  }
}

}  // namespace mw::input
