// Screen sharing as a whole: the real program (in a loopback-only namespace) starts the real
// link host beside it against the signalling stand-in, captures the fixture desktop, shows the
// code, passes control lines, follows the host's quality and stops the host; the ways a share
// fails; and the link probe's command-line mode.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_fixture.hpp"

namespace mw::e2e {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kCode = "482913";

class LinkShareProcess : public AppProcessTest {
 protected:
  void SetUp() override {
    AppProcessTest::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(stand_in_root());
    const json editor = {{"handle", 0x1100}, {"pid", 4100}, {"title", "report.txt - Editor"},
                         {"rect", {100, 100, 900, 600}}, {"foreground", true}};
    const json desktop = {
        {"screen", {0, 0, 1280, 720}},
        {"processes",
         {{{"self", true}, {"image", "/sim/Program Files/Myrtlewave/myrtlewave.exe"}},
          {{"pid", 4100}, {"image", "/sim/Program Files/Editor/editor.exe"}}}},
        {"windows", {editor}},
    };
    std::ofstream(stand_in_root() / "desktop.json") << desktop.dump(2);
  }

  // The signalling stand-in in the namespace; its port from its first line.
  void start_sim(const std::string& code = kCode) {
    sim = std::make_unique<Child>(ns.wrap({program_path("signal-sim"), "--code", code}));
    const auto line = sim->wait_line(Stream::Out, "listening port=");
    ASSERT_TRUE(line) << sim->transcript();
    signal = "ws://127.0.0.1:" + line->substr(line->find('=') + 1);
  }

  Child::Env share_env() const {
    return {{"MYRTLEWAVE_LINK_SIGNAL", signal},
            {"MYRTLEWAVE_LINK_ICE_ADDR", "127.0.0.1"},
            {"MYRTLEWAVE_LINK_APP_PORT", std::to_string(free_loopback_port())},
            {"MYRTLEWAVE_LINK_PAGE_PORT", std::to_string(free_loopback_port())}};
  }

  // The service, the program and its share command, up to the host's process id.
  void start_share() {
    ASSERT_NO_FATAL_FAILURE(start_sim());
    app = start_app({"--no-tray"}, share_env());
    app->send_line("share");
    const auto pid_line = app->wait_line(Stream::Err, "[link] host pid=");
    ASSERT_TRUE(pid_line) << transcripts();
    host_pid = std::stoi(pid_line->substr(pid_line->find('=') + 1));
  }

  std::string transcripts() const { return (app ? app->transcript() : "") + (sim ? sim->transcript() : ""); }

  std::unique_ptr<Child> sim;
  std::unique_ptr<Child> app;
  std::string signal;
  int host_pid = 0;
};

bool process_gone(int pid) {
  for (int i = 0; i < 200; ++i) {
    if (::kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(LinkShareProcess, ShareShowsTheCodeFollowsControlLinesAndStopEndsTheHost) {
  ASSERT_NO_FATAL_FAILURE(start_share());
  // The host registered only after our first frame reached it, so the picture is flowing.
  ASSERT_TRUE(app->find(Stream::Err, "[link] the host has the picture; asking for a code")) << transcripts();
  const auto sharing = app->wait_line(Stream::Err, std::string("[link] sharing code=") + kCode + " link=");
  ASSERT_TRUE(sharing) << transcripts();
  EXPECT_EQ(*sharing, std::string("[link] sharing code=") + kCode + " link=" + "https://link.myrtlewave.app/myrtlewave/r/?code=" + kCode);
  EXPECT_TRUE(sim->find(Stream::Out, R"(recv {"type":"host"})")) << transcripts();

  // A control line reaches the host, whose quality line reaches the capture as a new tier.
  app->send_line("share ctl quality smooth");
  EXPECT_TRUE(app->find(Stream::Err, "[link] tier → smooth")) << transcripts();

  app->send_line("share stop");
  EXPECT_TRUE(app->find(Stream::Err, "[link] killing host pid=" + std::to_string(host_pid))) << transcripts();
  EXPECT_TRUE(process_gone(host_pid)) << transcripts();
  expect_clean_shutdown(*app, [&] { app->send_line("quit"); });
}

TEST_F(LinkShareProcess, QuittingWhileSharingStopsTheHost) {
  ASSERT_NO_FATAL_FAILURE(start_share());
  ASSERT_TRUE(app->find(Stream::Err, "[link] sharing code=")) << transcripts();
  app->send_line("quit");
  EXPECT_EQ(app->wait_exit(), 0) << transcripts();
  EXPECT_TRUE(process_gone(host_pid)) << transcripts();
}

struct ShareFailureCase {
  const char* name;
  const char* reasons;  // "|word|word|": either may be the one recorded
  std::function<void(Child::Env&, const std::string& signal_port)> setup;
};

class LinkShareFails : public LinkShareProcess, public ::testing::WithParamInterface<ShareFailureCase> {};

TEST_P(LinkShareFails, WithItsReason) {
  start_sim();
  Child::Env env = share_env();
  GetParam().setup(env, signal.substr(signal.rfind(':') + 1));
  app = start_app({"--no-tray"}, env);
  app->send_line("share");
  const auto failed = app->wait_line(Stream::Err, "[link] failed reason=");
  ASSERT_TRUE(failed) << transcripts();
  const auto at = failed->find("reason=") + 7;
  const std::string word = failed->substr(at, failed->find(' ', at) - at);
  EXPECT_NE(std::string(GetParam().reasons).find("|" + word + "|"), std::string::npos) << *failed;
  EXPECT_FALSE(app->find(Stream::Err, "[link] sharing code=", 0, Duration(0))) << transcripts();
  expect_clean_shutdown(*app, [&] { app->send_line("quit"); });
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, LinkShareFails,
    ::testing::Values(
        // The namespace has loopback only: no address a viewer could reach.
        ShareFailureCase{"NoNetwork", "|no-network|", [](Child::Env& e, const std::string&) {
                           e["MYRTLEWAVE_LINK_ICE_ADDR"] = std::nullopt;
                         }},
        // The app port is the signalling stand-in's, already taken.
        ShareFailureCase{"PortBusy", "|port-busy|",
                         [](Child::Env& e, const std::string& port) { e["MYRTLEWAVE_LINK_APP_PORT"] = port; }},
        // The host's end may close the bridge before the tick sees the host gone: then the
        // dropped connection is the reason recorded.
        ShareFailureCase{"Signalling", "|signalling|connection|",
                         [](Child::Env& e, const std::string&) {
                           e["MYRTLEWAVE_LINK_SIGNAL"] = "ws://127.0.0.1:" + std::to_string(free_loopback_port());
                         }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkShareProcess, ACodeThatIsNotDigitsNeverShares) {
  start_sim("12ab");
  app = start_app({"--no-tray"}, share_env());
  app->send_line("share");
  ASSERT_TRUE(app->find(Stream::Err, "[link] the host has the picture; asking for a code")) << transcripts();
  ASSERT_TRUE(sim->find(Stream::Out, R"(recv {"type":"host"})")) << transcripts();
  EXPECT_FALSE(app->find(Stream::Err, "[link] sharing code=", 0, Duration(2000))) << transcripts();
  expect_clean_shutdown(*app, [&] { app->send_line("quit"); });
}

// Without a path the probe runs the host beside the program, the one a share would start.
TEST_F(LinkShareProcess, ProbeFindsTheHostBesideTheProgramAndPasses) {
  start_sim();
  app = start_app({"--link-probe"}, {{"MYRTLEWAVE_LINK_SIGNAL", signal}});
  const auto status = app->wait_exit(std::chrono::seconds(40));
  ASSERT_EQ(status, 0) << transcripts();
  const auto out = app->lines(Stream::Out);
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(out.back().starts_with("PASS — 640×360: sent ")) << transcripts();
  EXPECT_NE(out.back().find("profile-level-id=64"), std::string::npos) << transcripts();
  EXPECT_TRUE(app->find(Stream::Out, "  host: [host] no code yet: ", 0, Duration(0))) << transcripts();
}

TEST_F(LinkShareProcess, ProbeFailsWithoutASignallingServiceAndRefusesAFolder) {
  app = start_app({"--link-probe", program_path("mw-link-host")},
                  {{"MYRTLEWAVE_LINK_SIGNAL", "ws://127.0.0.1:" + std::to_string(free_loopback_port())}});
  ASSERT_EQ(app->wait_exit(std::chrono::seconds(40)), 1) << transcripts();
  EXPECT_TRUE(app->find(Stream::Err, "link probe FAILED: ", 0, Duration(0))) << transcripts();

  app = start_app({"--link-probe", home.path()});
  ASSERT_EQ(app->wait_exit(), 1) << transcripts();
  EXPECT_EQ(app->lines(Stream::Err).back(), "link probe FAILED: no host binary at " + home.path()) << transcripts();
}

}  // namespace
}  // namespace mw::e2e
