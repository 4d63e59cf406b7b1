#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "mw/input/engine.hpp"
#include "mw/input/test/recorded_input.hpp"

namespace mw::input {
namespace {

using namespace test;
using protocol::KeyAction;
using protocol::KeyEvent;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

KeyEvent key(KeyAction action, std::optional<std::uint16_t> code, std::uint8_t mods = 0) {
  KeyEvent k;
  k.action = action;
  k.keycode = code;
  k.modifiers = mods;
  return k;
}
KeyEvent text(std::string t, std::uint8_t mods = 0) {
  KeyEvent k;
  k.action = KeyAction::Text;
  k.text = std::move(t);
  k.modifiers = mods;
  return k;
}

TEST(MacKeys, AllRowsOfTheTable) {
  // Mac code → virtual key, as the layout table lists them; every other code below 127 has none.
  const std::map<int, int> present{
      {0, 0x41},   {1, 0x53},   {2, 0x44},   {3, 0x46},   {4, 0x48},   {5, 0x47},   {6, 0x5A},   {7, 0x58},
      {8, 0x43},   {9, 0x56},   {11, 0x42},  {12, 0x51},  {13, 0x57},  {14, 0x45},  {15, 0x52},  {16, 0x59},
      {17, 0x54},  {18, 0x31},  {19, 0x32},  {20, 0x33},  {21, 0x34},  {22, 0x36},  {23, 0x35},  {24, 0xBB},
      {25, 0x39},  {26, 0x37},  {27, 0xBD},  {28, 0x38},  {29, 0x30},  {30, 0xDD},  {31, 0x4F},  {32, 0x55},
      {33, 0xDB},  {34, 0x49},  {35, 0x50},  {36, 0x0D},  {37, 0x4C},  {38, 0x4A},  {39, 0xDE},  {40, 0x4B},
      {41, 0xBA},  {42, 0xDC},  {43, 0xBC},  {44, 0xBF},  {45, 0x4E},  {46, 0x4D},  {47, 0xBE},  {48, 0x09},
      {49, 0x20},  {50, 0xC0},  {51, 0x08},  {53, 0x1B},  {54, 0x5B},  {55, 0x5B},  {56, 0x10},  {57, 0x14},
      {58, 0x12},  {59, 0x11},  {60, 0x10},  {61, 0x12},  {62, 0x11},  {96, 0x74},  {97, 0x75},  {98, 0x76},
      {99, 0x72},  {100, 0x77}, {101, 0x78}, {103, 0x7A}, {109, 0x79}, {111, 0x7B}, {115, 0x24}, {116, 0x21},
      {117, 0x2E}, {118, 0x73}, {119, 0x23}, {120, 0x71}, {121, 0x22}, {122, 0x70}, {123, 0x25}, {124, 0x27},
      {125, 0x28}, {126, 0x26}};
  ASSERT_EQ(present.size(), 82u);
  for (int code = 0; code < 127; ++code) {
    const auto it = present.find(code);
    EXPECT_EQ(mac_key_to_vk(static_cast<std::uint32_t>(code)),
              it == present.end() ? std::nullopt : std::optional<std::uint16_t>(static_cast<std::uint16_t>(it->second)))
        << code;
  }
  EXPECT_EQ(mac_key_to_vk(127), std::nullopt);
  EXPECT_EQ(mac_key_to_vk(300), std::nullopt);
}

TEST(MacKeys, EveryPrintableAsciiCharacter) {
  // Written out from the US layout: unshifted and shifted characters per Mac key.
  const std::map<char, std::pair<int, bool>> expected = [] {
    std::map<char, std::pair<int, bool>> m;
    const char* letters = "asdfhgzxcv?bqweryt";  // Mac codes 0..17, 10 has no letter
    for (int i = 0; i < 18; ++i)
      if (letters[i] != '?') m[letters[i]] = {i, false};
    for (const auto& [c, code] : std::map<char, int>{{'o', 31}, {'u', 32}, {'i', 34}, {'p', 35}, {'l', 37},
                                                     {'j', 38}, {'k', 40}, {'n', 45}, {'m', 46}})
      m[c] = {code, false};
    for (char c = 'a'; c <= 'z'; ++c) m[static_cast<char>(c - 'a' + 'A')] = {m[c].first, true};
    const std::pair<const char*, const char*> pairs[] = {
        {"1!", "18"}, {"2@", "19"}, {"3#", "20"}, {"4$", "21"}, {"5%", "23"}, {"6^", "22"}, {"7&", "26"},
        {"8*", "28"}, {"9(", "25"}, {"0)", "29"}, {"-_", "27"}, {"=+", "24"}, {"[{", "33"}, {"]}", "30"},
        {"\\|", "42"}, {";:", "41"}, {"'\"", "39"}, {",<", "43"}, {".>", "47"}, {"/?", "44"}, {"`~", "50"}};
    for (const auto& [chars, code] : pairs) {
      m[chars[0]] = {std::atoi(code), false};
      m[chars[1]] = {std::atoi(code), true};
    }
    m[' '] = {49, false};
    return m;
  }();
  ASSERT_EQ(expected.size(), 95u);
  for (char c = 0x20; c < 0x7F; ++c) {
    const auto got = char_to_mac_key(static_cast<char32_t>(c));
    ASSERT_TRUE(got) << c;
    EXPECT_EQ(got->first, expected.at(c).first) << c;
    EXPECT_EQ(got->second, expected.at(c).second) << c;
  }
  for (const char32_t c : {U'\t', U'\n', U'\x7f', U'é', U'\U0001F600'}) EXPECT_EQ(char_to_mac_key(c), std::nullopt);
}

class Keys : public ::testing::Test {
 protected:
  wt::SimulatedMachine machine;
  InputEngine engine;
  std::vector<wt::SentInput> send(const KeyEvent& k) {
    const auto before = wt::send_input_calls().size();
    send_key_actions(engine, k);
    return inputs_since(before);
  }
};

TEST_F(Keys, KeyEventsToInputs) {
  const struct {
    const char* name;
    KeyEvent event;
    std::vector<wt::SentInput> expected;
  } rows[] = {
      {"cmd+C down", key(KeyAction::Down, 8, 8), {K(0x11), K(0x43), K(0x11, true)}},
      {"cmd+C up", key(KeyAction::Up, 8, 8), {K(0x11), K(0x43, true), K(0x11, true)}},
      {"ctrl|cmd+A: one Ctrl", key(KeyAction::Down, 0, 2 | 8), {K(0x11), K(0x41), K(0x11, true)}},
      {"return", key(KeyAction::Down, 36), {K(0x0D)}},
      {"no row 52", key(KeyAction::Down, 52), {}},
      {"no row 63", key(KeyAction::Down, 63, 1), {}},
      {"above the table", key(KeyAction::Down, 127), {}},
      {"far above", key(KeyAction::Up, 300), {}},
      {"no keycode", key(KeyAction::Down, std::nullopt), {}},
      {"Hi! with cmd", text("Hi!", 8),
       {K(0x11), K(0x10), K(0x48), K(0x48, true), K(0x10, true), K(0x11, true), K(0x11), K(0x49), K(0x49, true),
        K(0x11, true), K(0x11), K(0x10), K(0x31), K(0x31, true), K(0x10, true), K(0x11, true)}},
      {"Hi! typed", text("Hi!"), {U('H', false), U('H', true), U('i', false), U('i', true), U('!', false), U('!', true)}},
      {"é with ctrl types é alone", text("é", 2), {U(u'é', false), U(u'é', true)}},
      {"emoji: two surrogates", text("\xF0\x9F\x98\x80"), {U(0xD83D, false), U(0xD83D, true), U(0xDE00, false), U(0xDE00, true)}},
      {"a tab b with alt", text("a\tb", 4),
       {K(0x12), K(0x41), K(0x41, true), K(0x12, true), U('\t', false), U('\t', true), K(0x12), K(0x42), K(0x42, true),
        K(0x12, true)}},
      {"empty text", text(""), {}},
  };
  for (const auto& r : rows) EXPECT_THAT(send(r.event), ElementsAreArray(r.expected)) << r.name;
  // "Hi!" without modifiers is one SendInput of six INPUTs.
  const auto before = wt::send_input_calls().size();
  send_key_actions(engine, text("Hi!"));
  EXPECT_EQ(wt::send_input_calls().size(), before + 1);
}

TEST_F(Keys, AModifierKeyNamedByItsOwnBitIsPressedAlone) {
  EXPECT_THAT(send(key(KeyAction::Down, 56, 1)), ElementsAre(K(0x10)));
  EXPECT_THAT(send(key(KeyAction::Up, 56, 0)), ElementsAre(K(0x10, true)));
}

TEST_F(Keys, KeysLeftDownAreReleasedWithTheRest) {
  (void)send(key(KeyAction::Down, 0));          // A down, no up yet
  (void)send(key(KeyAction::Down, 59, 2 | 1));  // Control with ctrl|shift: Shift stays down too
  (void)send(key(KeyAction::Down, 1));
  (void)send(key(KeyAction::Up, 1));
  const auto before = wt::send_input_calls().size();
  release_all_input(engine);
  EXPECT_THAT(inputs_since(before), ElementsAre(K(0x41, true), K(0x10, true), K(0x11, true)));
  EXPECT_THAT(engine.key_event_keys, IsEmpty());
}

}  // namespace
}  // namespace mw::input
