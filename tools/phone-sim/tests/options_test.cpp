#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "mw/phone_sim/options.hpp"

namespace mw::phone_sim {
namespace {

using K = ScriptStep::Kind;

TEST(PhoneSimScript, ParsesStepsWithDurationsCountsAndComments) {
  auto steps = parse_script("metadata, video:2s ,audio:500ms\n# a comment\nvideo:12f,touch:tap,key:a b,"
                            "keycode:36,request:apps,clipboard:,wait,audio");
  ASSERT_TRUE(steps) << steps.error();
  ASSERT_EQ(steps->size(), 11u);
  EXPECT_EQ((*steps)[0].kind, K::Metadata);
  EXPECT_EQ((*steps)[1].duration, Millis(2000));
  EXPECT_EQ((*steps)[2].duration, Millis(500));
  EXPECT_EQ((*steps)[3].count, 12u);
  EXPECT_EQ((*steps)[5].arg, "a b");  // key text keeps its inner blank
  EXPECT_EQ((*steps)[8].kind, K::Clipboard);
  EXPECT_EQ((*steps)[8].arg, "");
  EXPECT_EQ((*steps)[9].duration, Millis(1000));
  EXPECT_EQ((*steps)[10].duration, Millis(5000));
}

TEST(PhoneSimScript, RefusesBadSteps) {
  for (std::string_view bad : {"dance", "video:fast", "video:-1s", "touch", "key:", "keycode:x",
                               "keycode:70000", "request:files", "wait:3f", "features:speakerOff"}) {
    EXPECT_FALSE(parse_script(bad)) << bad;
  }
}

TEST(PhoneSimScript, FeaturesMayAskForThePcsSound) {
  auto steps = parse_script("features,features:speakerOn");
  ASSERT_TRUE(steps) << steps.error();
  EXPECT_EQ((*steps)[0].arg, "");
  EXPECT_EQ((*steps)[1].arg, "speakerOn");
}

TEST(PhoneSimScript, FileStepsTakeTheirSettingsFromTheEnd) {
  auto steps = parse_script("file:/tmp/a.bin,file:/tmp/x:y.txt:name=../evil.txt:size=-5:chunk=70000:id=other,"
                            "file:C:\\data\\b:name=");
  ASSERT_TRUE(steps) << steps.error();
  ASSERT_EQ(steps->size(), 3u);
  EXPECT_EQ((*steps)[0].kind, K::File);
  EXPECT_EQ((*steps)[0].file, (FileSend{"/tmp/a.bin", std::nullopt, std::nullopt, 65536, std::nullopt}));
  // A colon before the settings stays in the path.
  EXPECT_EQ((*steps)[1].file, (FileSend{"/tmp/x:y.txt", "../evil.txt", -5, 70000, "other"}));
  EXPECT_EQ((*steps)[2].file, (FileSend{"C:\\data\\b", "", std::nullopt, 65536, std::nullopt}));
  for (std::string_view bad : {"file", "file:", "file:a:size=x", "file:a:chunk=0", "file:a:chunk=16777217",
                               "file::name=x"}) {
    EXPECT_FALSE(parse_script(bad)) << bad;
  }
}

TEST(PhoneSimScript, RequestStepsKeepColonsInsideIdsAndArguments) {
  auto steps = parse_script("activate:pid:12,quit:pid:12,quit:pid:7:force,system:volumeUp,"
                            "system:openURL:https://example.com:8080/a,system:launchApp:,text:bulletList,"
                            "await: CommandResult");
  ASSERT_TRUE(steps) << steps.error();
  ASSERT_EQ(steps->size(), 8u);
  EXPECT_EQ((*steps)[0].kind, K::Activate);
  EXPECT_EQ((*steps)[0].arg, "pid:12");
  EXPECT_EQ((*steps)[1].kind, K::Quit);
  EXPECT_EQ((*steps)[1].arg, "pid:12");
  EXPECT_FALSE((*steps)[1].force);
  EXPECT_EQ((*steps)[2].arg, "pid:7");
  EXPECT_TRUE((*steps)[2].force);
  EXPECT_EQ((*steps)[3].kind, K::System);
  EXPECT_EQ((*steps)[3].arg, "volumeUp");
  EXPECT_EQ((*steps)[3].argument, std::nullopt);
  EXPECT_EQ((*steps)[4].arg, "openURL");
  EXPECT_EQ((*steps)[4].argument, "https://example.com:8080/a");
  EXPECT_EQ((*steps)[5].argument, "");  // present but empty: the PC sees an empty argument
  EXPECT_EQ((*steps)[6].kind, K::Text);
  EXPECT_EQ((*steps)[6].arg, "bulletList");
  EXPECT_EQ((*steps)[7].kind, K::Await);
  EXPECT_EQ((*steps)[7].arg, "CommandResult");
  for (std::string_view bad : {"activate", "activate: ", "quit::force", "system", "system:volumeup",
                               "system:reboot:now", "text", "text:shout", "await", "await:appList"}) {
    EXPECT_FALSE(parse_script(bad)) << bad;
  }
}

TEST(PhoneSimScript, ScreenStepsCarryTheirPageAndAWholeRef) {
  auto steps = parse_script("screen:marks,screen:page:-2,press:p1:snap:17-3#0,pressMark:p2:Save: all");
  ASSERT_TRUE(steps) << steps.error();
  ASSERT_EQ(steps->size(), 4u);
  EXPECT_EQ((*steps)[0].kind, K::Screen);
  EXPECT_EQ((*steps)[0].argument, std::nullopt);
  EXPECT_EQ((*steps)[1].arg, "page");
  EXPECT_EQ((*steps)[1].argument, "-2");
  EXPECT_EQ((*steps)[2].kind, K::Press);
  EXPECT_EQ((*steps)[2].arg, "p1");
  EXPECT_EQ((*steps)[2].argument, "snap:17-3#0");
  EXPECT_EQ((*steps)[3].kind, K::PressMark);
  EXPECT_EQ((*steps)[3].arg, "p2");
  EXPECT_EQ((*steps)[3].argument, "Save: all");
  for (std::string_view bad : {"screen:zoom", "screen:page:two", "press:p1", "pressMark:Save"})
    EXPECT_FALSE(parse_script(bad)) << bad;
}

std::expected<Options, std::string> parse(std::initializer_list<std::string_view> args) {
  std::vector<std::string_view> v(args);
  return parse_options(v);
}

TEST(PhoneSimScript, WholeRecordStepsRunToTheEndOfTheirLine) {
  auto steps = parse_script("touchEvent:{\"phase\":\"move\",\"dx\":0.5}\nkey:a,screenInput:{\"action\":\"click\",\"u\":1}");
  ASSERT_TRUE(steps) << steps.error();
  ASSERT_EQ(steps->size(), 3u);
  EXPECT_EQ((*steps)[0].kind, ScriptStep::Kind::TouchRecord);
  EXPECT_EQ((*steps)[0].arg, "{\"phase\":\"move\",\"dx\":0.5}");
  EXPECT_EQ((*steps)[2].kind, ScriptStep::Kind::ScreenInputRecord);
  for (const char* bad : {"touchEvent:{\"phase\":\"hover\"}", "keyEvent:{}", "screenInput:[", "keyEvent:"})
    EXPECT_FALSE(parse_script(bad)) << bad;
}

TEST(PhoneSimOptions, KnockTargets) {
  struct Case {
    std::vector<std::string_view> args;
    std::string host;
    std::uint16_t port;
  };
  const std::array cases{
      Case{{"--knock"}, "127.0.0.1", 8766},
      Case{{"--knock", "--takeover"}, "127.0.0.1", 8766},
      Case{{"--knock", "10.0.0.2:9000"}, "10.0.0.2", 9000},
      Case{{"--knock=[::1]:9001"}, "::1", 9001},
      Case{{"--knock", "::1"}, "::1", 8766},  // a bare IPv6 address is not split at a colon
      Case{{"--knock", "pc.local"}, "pc.local", 8766},
  };
  for (const auto& c : cases) {
    auto o = parse_options(c.args);
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->knock_host, c.host);
    EXPECT_EQ(o->knock_port, c.port);
  }
}

TEST(PhoneSimOptions, ValuesAndConflicts) {
  auto o = parse({"--port", "0", "--size", "320x240", "--approval-after", "1.5", "--slow-reader",
                  "--busy", "Office PC", "--stop-pinging-after=250ms", "--save-dir", "out/replies",
                  "--script", "touch:tap", "--beside", "metadata,video:3f"});
  ASSERT_TRUE(o) << o.error();
  ASSERT_EQ(o->script.size(), 1u);
  ASSERT_EQ(o->beside.size(), 2u);
  EXPECT_EQ(o->beside[1].kind, ScriptStep::Kind::Video);
  EXPECT_EQ(o->port, 0);
  EXPECT_EQ(o->width, 320);
  EXPECT_EQ(o->approval_after, Millis(1500));
  EXPECT_EQ(o->slow_reader, Millis(200));
  EXPECT_EQ(o->busy_owner, "Office PC");
  EXPECT_EQ(o->stop_pinging_after, Millis(250));
  EXPECT_EQ(o->save_dir, std::filesystem::path("out/replies"));

  for (auto bad : std::vector<std::vector<std::string_view>>{
           {"--size", "321x240"}, {"--size", "640"}, {"--port", "70000"}, {"--deny", "--no-reply"},
           {"--wrong-proof", "--no-proof"}, {"--fps"}, {"--knock", "[::1"}, {"--knock", "h:0"},
           {"--ping-interval", "0"}, {"--save-dir", ""}, {"--frobnicate"}, {"--beside", "video:soon"}}) {
    EXPECT_FALSE(parse_options(bad)) << bad[0];
  }
}

}  // namespace
}  // namespace mw::phone_sim

namespace mw::phone_sim {
namespace {

TEST(PhoneSimScript, WorkspaceStepsCarryTheRequestIdAndTheWorkspace) {
  auto steps = parse_script("workspace:openPicker:p1,workspace:select:s1,workspace:select:s2:w-1");
  ASSERT_TRUE(steps) << steps.error();
  ASSERT_EQ(steps->size(), 3u);
  EXPECT_EQ((*steps)[0].arg, "openPicker");
  EXPECT_EQ((*steps)[0].argument, "p1");
  EXPECT_EQ((*steps)[1].workspace_id, std::nullopt);
  EXPECT_EQ((*steps)[2].argument, "s2");
  EXPECT_EQ((*steps)[2].workspace_id, "w-1");
  for (auto bad : {"workspace:open:p", "workspace:select", "workspace:select:", "workspace:openPicker:p:w"})
    EXPECT_FALSE(parse_script(bad)) << bad;
}

TEST(PhoneSimScript, AgentTaskStepsSplitItemsAtBarsAndKeepTheTranscriptWhole) {
  auto steps = parse_script("agenttask:Trip:pack|book a taxi||:said: go at 8,agenttask:Empty,agenttask:None:");
  ASSERT_TRUE(steps) << steps.error();
  ASSERT_EQ(steps->size(), 3u);
  EXPECT_EQ((*steps)[0].kind, K::AgentTask);
  EXPECT_EQ((*steps)[0].arg, "Trip");
  // Empty items between bars and at the end are items too.
  EXPECT_EQ((*steps)[0].items, (std::vector<std::string>{"pack", "book a taxi", "", ""}));
  EXPECT_EQ((*steps)[0].argument, "said: go at 8");
  for (std::size_t i : {1u, 2u}) {
    EXPECT_TRUE((*steps)[i].items.empty()) << i;
    EXPECT_EQ((*steps)[i].argument, std::nullopt) << i;
  }
}

}  // namespace
}  // namespace mw::phone_sim
