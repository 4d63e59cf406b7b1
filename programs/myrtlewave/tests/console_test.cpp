#include "features/console.hpp"

#include <gtest/gtest.h>

#include "loop_fixture.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/app/language.hpp"
#include "mw/protocol/wire.hpp"

namespace mw::app {
namespace {

using console::Ai;
using console::BadState;
using console::Command;

TEST(ConsoleGrammar, Lines) {
  struct Case {
    std::string line;
    ConsoleLine parsed;
  };
  const Case cases[] = {
      {"ai hello", Ai{"hello"}},
      {"AI hello", Ai{"hello"}},
      {"ai   two  words ", Ai{"two  words"}},
      {"ai  ", Ai{""}},
      {"Ai hello", BadState{"hello"}},
      {"ai", Command{"ai", std::nullopt}},
      {"camera ON", BadState{"ON"}},
      {"camera 1", Command{"camera", true}},
      {"camera false", Command{"camera", false}},
      {"doctor 192.168.1.20:8765", BadState{"192.168.1.20:8765"}},
      {"quit now", BadState{"now"}},
      {"quit on now", Command{"quit", true}},
      {"help\u3000off", Command{"help", false}},  // ideographic space separates words
      {"   ", std::monostate{}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_console_line(c.line), c.parsed) << c.line;

  EXPECT_EQ(console_line_from_bytes("  camera on \r\n"), "camera on");
  EXPECT_EQ(console_line_from_bytes(" \t\r\n"), std::nullopt);
}

// On a stand-in folder of its own: going live records the phone in the preferences.
class ConsoleCommands : public testing::LoopTest<win::test::StandInTest> {};

TEST_F(ConsoleCommands, FeatureTogglesFollowThePhonesState) {
  handle_console_line(loop, "camera");
  protocol::FeatureStateSnapshot state;
  state.camera_on = true;
  dispatch_network_event(loop, net::event::FeatureState{state});
  handle_console_line(loop, "camera");
  handle_console_line(loop, "mic off");
  handle_console_line(loop, "camera ON");

  auto sent = phone.drain();
  ASSERT_EQ(sent.size(), 3u);
  auto feature = [&](std::size_t i) { return std::get<net::command::SetFeature>(sent[i]); };
  EXPECT_TRUE(feature(0).feature == protocol::Feature::Camera && feature(0).enabled);
  EXPECT_TRUE(feature(1).feature == protocol::Feature::Camera && !feature(1).enabled);
  EXPECT_TRUE(feature(2).feature == protocol::Feature::Microphone && !feature(2).enabled);
  EXPECT_EQ(out, (std::vector<std::string>{"  → camera on", "  → camera off", "  → mic off",
                                           "  unknown state 'ON' (use on/off)"}));
}

TEST_F(ConsoleCommands, AiTurnQuitAndUnknownWords) {
  handle_console_line(loop, "ai hello there");
  auto sent = phone.drain();
  ASSERT_EQ(sent.size(), 1u);
  const auto& frame = std::get<net::command::SendFrame>(sent[0]).frame;
  protocol::FrameDecoder decoder;
  auto frames = protocol::decode_frames(decoder, frame);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].kind, protocol::FrameKind::ConversationAppend);
  EXPECT_EQ(std::string(frames[0].payload.begin(), frames[0].payload.end()),
            R"({"role":"user","content":"hello there"})");

  handle_console_line(loop, "frobnicate");
  handle_console_line(loop, "record");
  EXPECT_FALSE(loop.console.quit_requested);
  handle_console_line(loop, "exit");
  EXPECT_TRUE(loop.console.quit_requested);
  EXPECT_EQ(out, (std::vector<std::string>{"  → added to the AI conversation",
                                           "  unknown command 'frobnicate' — type `help`",
                                           "  not connected yet — nothing to record"}));
}

}  // namespace
}  // namespace mw::app
