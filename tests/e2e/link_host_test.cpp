// mw-link-host as a process, between the signalling stand-in and the fake app.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "process.hpp"

namespace mw::e2e {
namespace {

constexpr const char* kCode = "482913";
constexpr const char* kSecretVariable = "MYRTLEWAVE_LINK_APP_SECRET";

class LinkHostProcess : public ::testing::Test {
 protected:
  // The stand-in service; its port is read from its first line.
  void start_sim(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{program_path("signal-sim"), "--code", kCode};
    argv.insert(argv.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<Child>(wrap(argv));
    auto line = sim_->wait_line(Stream::Out, "listening port=");
    ASSERT_TRUE(line) << sim_->transcript();
    signal_port_ = static_cast<std::uint16_t>(std::stoi(line->substr(line->find('=') + 1)));
  }

  // The host, up to its "waiting for the encoder" line.
  void start_host(Child::Env env = {}, std::vector<std::string> extra = {}) {
    app_port_ = free_loopback_port();
    page_port_ = free_loopback_port();
    env.try_emplace(kSecretVariable, std::nullopt);
    std::vector<std::string> argv{program_path("mw-link-host"), "--app-port", std::to_string(app_port_),
                                  "--page-port", std::to_string(page_port_), "--signal",
                                  "ws://127.0.0.1:" + std::to_string(signal_port_), "--state-dir", state_.path()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    host_ = std::make_unique<Child>(wrap(argv), env);
    ASSERT_TRUE(host_->find(Stream::Out, "[host] no code yet: app 还没在送流 (waiting for the encoder on 127.0.0.1:" +
                                             std::to_string(app_port_) + ")"))
        << host_->transcript();
  }

  void start_app(std::vector<std::string> extra = {}, Child::Env env = {}) {
    std::vector<std::string> argv{program_path("fake-link-app"), "--port", std::to_string(app_port_), "--size",
                                  "320x240", "--fps", "30"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    env.try_emplace(kSecretVariable, std::nullopt);
    app_ = std::make_unique<Child>(wrap(argv), env);
  }

  // Service, host and app, until the room has its code.
  void open_room(std::vector<std::string> sim_extra = {}) {
    start_sim(std::move(sim_extra));
    start_host();
    start_app();
    ASSERT_TRUE(host_->find(Stream::Out, std::string("code=") + kCode)) << transcripts();
  }

  std::string transcripts() const {
    std::string t;
    for (const auto* c : {sim_.get(), host_.get(), app_.get()})
      if (c) t += c->transcript();
    return t;
  }

  // The host's next line on `stream` containing `needle`, after the lines already seen.
  ::testing::AssertionResult expect_host(Stream stream, const std::string& needle) {
    if (host_->find(stream, needle)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no host line containing " << needle << "\n" << transcripts();
  }

  // The programs run in it when a test made one.
  std::vector<std::string> wrap(std::vector<std::string> argv) const {
    return ns_ ? ns_->wrap(std::move(argv)) : argv;
  }

  std::unique_ptr<LoopbackNamespace> ns_;
  TempDir state_;
  std::unique_ptr<Child> sim_;
  std::unique_ptr<Child> host_;
  std::unique_ptr<Child> app_;
  std::uint16_t signal_port_ = 0;
  std::uint16_t app_port_ = 0;
  std::uint16_t page_port_ = 0;
};

TEST_F(LinkHostProcess, RegistersOnlyAfterTheFirstFrameAndPrintsTheCode) {
  start_sim({"--turn", "1700000000:mw", "pw", "turn:127.0.0.1:3478,turns:127.0.0.1:5349"});
  start_host();
  // No frame yet: nothing reaches the service.
  EXPECT_FALSE(sim_->find(Stream::Out, "host connected", 0, Duration(300)));
  start_app();

  const auto sending = host_->find(Stream::Out, "[host] the app is sending, profile-level-id=");
  ASSERT_TRUE(sending) << transcripts();
  // The profile-level-id is the one of the SPS the app encoded.
  auto key = app_->wait_line(Stream::Out, "sent key frame n=1 profile-level-id=");
  ASSERT_TRUE(key);
  EXPECT_EQ(host_->lines(Stream::Out)[*sending],
            "[host] the app is sending, profile-level-id=" + key->substr(key->rfind('=') + 1));

  ASSERT_TRUE(sim_->wait_line(Stream::Out, R"(recv {"type":"host"})")) << transcripts();
  const auto page = host_->find(Stream::Out, "[host] page on http://127.0.0.1:" + std::to_string(page_port_) + "/");
  const auto summary = host_->find(Stream::Out, "[ctl] commands on stdin: list | allow <id> | deny <id> | kick <id> | "
                                                "creds | revoke <n> | quality clear|auto|smooth");
  const auto turn = host_->find(Stream::Out, "[turn] relay credential received, expires at 1700000000 (unix) "
                                             "urls=turn:127.0.0.1:3478,turns:127.0.0.1:5349");
  const auto code = host_->find(Stream::Out, std::string("code=") + kCode);
  const auto open = host_->find(Stream::Out, "[host] open http://127.0.0.1:" + std::to_string(page_port_) +
                                                 "/?code=" + kCode + " (or type the code there)");
  ASSERT_TRUE(page && summary && turn && code && open) << transcripts();
  EXPECT_LT(*sending, *page);
  EXPECT_LT(*page, *summary);
  EXPECT_LT(*summary, *turn);
  EXPECT_LT(*turn, *code);
  EXPECT_EQ(*code + 1, *open);
  EXPECT_EQ(host_->lines(Stream::Out)[*code], std::string("code=") + kCode);
}

TEST_F(LinkHostProcess, ViewerArrivingByCodeIsRelayedToTheRoom) {
  open_room();
  sim_->send_line("join 9 000000");
  ASSERT_TRUE(sim_->wait_line(Stream::Out, "refused viewer=9: wrong code"));
  sim_->send_line(std::string("join 7 ") + kCode);
  EXPECT_TRUE(expect_host(Stream::Out, "[signal] viewer=7 joined"));
  sim_->send_line("ice 7 candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host");
  EXPECT_TRUE(expect_host(Stream::Err, "[host] viewer=7 sent ICE before its offer; ignored"));
  // The host answers the offer; the viewer leaves before it connects.
  sim_->send_line("offer 7");
  EXPECT_TRUE(expect_host(Stream::Out, "[pc] viewer=7 answer ready: "));
  sim_->send_line("leave 7");
  EXPECT_TRUE(expect_host(Stream::Out, "[signal] viewer=7 left; its connection is closed"));
  EXPECT_FALSE(host_->find(Stream::Out, "[signal] viewer=9", 0, Duration(0)));
}

TEST_F(LinkHostProcess, ControlCommandsOnStandardInput) {
  open_room();
  host_->send_line("list");
  EXPECT_TRUE(expect_host(Stream::Out, "[ctl] received: list"));
  EXPECT_TRUE(expect_host(Stream::Out, "[ctl] viewers=0 []"));
  host_->send_line("kick 5");
  EXPECT_TRUE(expect_host(Stream::Out, "[ctl] viewer=5 is not attached; nothing kicked"));
  host_->send_line("allow +7");
  EXPECT_TRUE(expect_host(Stream::Out, "[ctl] viewer=7 is not attached; nothing changed"));
  host_->send_line("creds");
  EXPECT_TRUE(expect_host(Stream::Out, "[cred] no browsers are remembered yet"));
  host_->send_line("revoke 3");
  EXPECT_TRUE(expect_host(Stream::Out, "[ctl] credential 3 is not remembered; nothing revoked"));
  host_->send_line("quality AUTO");
  EXPECT_TRUE(expect_host(Stream::Out, "[ctl] unknown command \"quality AUTO\"; use list | allow <id> | deny <id> | "
                                       "kick <id> | creds | revoke <n> | quality clear|auto|smooth"));
  // A quality command reaches the app as its plain line.
  host_->send_line("quality smooth");
  EXPECT_TRUE(expect_host(Stream::Out, "[quality] tier=smooth (manual)"));
  EXPECT_TRUE(app_->wait_line(Stream::Out, "host: quality smooth")) << transcripts();
  // No kick frame went out for the viewer that was not there.
  EXPECT_FALSE(sim_->find(Stream::Out, R"("type":"kick")", 0, Duration(0)));

  // Closing standard input leaves the room open.
  host_->close_stdin();
  EXPECT_TRUE(expect_host(Stream::Out, "[ctl] stdin closed; the control plane is gone, the room is not"));
  sim_->send_line(std::string("join 3 ") + kCode);
  EXPECT_TRUE(expect_host(Stream::Out, "[signal] viewer=3 joined"));
  EXPECT_FALSE(host_->wait_exit(Duration(0)));
}

struct Ending {
  const char* name;
  const char* sim_command;  // nullptr: the app closes its connection instead
  const char* cause;
};

class LinkHostRoomEnds : public LinkHostProcess, public ::testing::WithParamInterface<Ending> {};

TEST_P(LinkHostRoomEnds, RetiresTheRoomWithStatusZero) {
  open_room();
  if (GetParam().sim_command)
    sim_->send_line(GetParam().sim_command);
  else
    app_->send_line("close");
  ASSERT_EQ(host_->wait_exit(), 0) << transcripts();
  const auto cause = host_->find(Stream::Out, GetParam().cause, 0, Duration(0));
  const auto retired = host_->find(Stream::Out, std::string("[host] code=") + kCode + " retired", 0, Duration(0));
  ASSERT_TRUE(cause && retired) << transcripts();
  EXPECT_EQ(*cause + 1, *retired);
  EXPECT_EQ(*retired + 1, host_->lines(Stream::Out).size()) << "the retired line is the last";
}

INSTANTIATE_TEST_SUITE_P(
    Causes, LinkHostRoomEnds,
    ::testing::Values(Ending{"AppCloses", nullptr, "[host] the app stopped sending; there is no picture to share"},
                      Ending{"ServiceClosesSocket", "close", "[host] the signal server closed the room"},
                      Ending{"ServiceDropsTcp", "drop", "[host] the signal server closed the room"},
                      Ending{"ServiceRetiresRoom", "closed", "[host] the signal server retired the room"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadService {
  const char* name;
  const char* answer;  // nullptr: nothing listens on the signalling port
  const char* fatal;   // the start of the text after "[host] FATAL: "
};

class LinkHostStartFails : public LinkHostProcess, public ::testing::WithParamInterface<BadService> {};

TEST_P(LinkHostStartFails, EndsStartUpWithTheFatalLine) {
  if (GetParam().answer) {
    start_sim({"--answer", GetParam().answer});
  } else {
    signal_port_ = free_loopback_port();
  }
  start_host();
  start_app();
  ASSERT_EQ(host_->wait_exit(), 1) << transcripts();
  std::string fatal = std::string("[host] FATAL: ") + GetParam().fatal;
  if (!GetParam().answer)
    fatal = "[host] FATAL: cannot reach the signal server at ws://127.0.0.1:" + std::to_string(signal_port_);
  EXPECT_TRUE(host_->find(Stream::Err, fatal, 0, Duration(0))) << transcripts();
  EXPECT_FALSE(host_->find(Stream::Out, "code=", 0, Duration(0)));
}

INSTANTIATE_TEST_SUITE_P(
    Services, LinkHostStartFails,
    ::testing::Values(
        BadService{"Unreachable", nullptr, ""},
        BadService{"Refuses", "refuse",
                   R"(the signal server refused: {"reason":"no rooms are available","type":"error"})"},
        BadService{"NumericCode", "numeric-code", "hosted frame carries no code"},
        BadService{"NotJson", "not-json", "hosted frame is not JSON"},
        BadService{"ClosesFirst", "close", "the signal server did not answer the host registration: "},
        BadService{"DropsFirst", "eof", "the signal server did not answer the host registration: "}),
    [](const auto& info) { return std::string(info.param.name); });

// The host must not take a ping for an answer: the registration fails showing what came.
TEST_F(LinkHostProcess, PingBeforeTheAnswerEndsStartUp) {
  start_sim({"--answer", "ping"});
  start_host();
  start_app();
  ASSERT_EQ(host_->wait_exit(), 1) << transcripts();
  EXPECT_TRUE(host_->find(Stream::Err,
                          "[host] FATAL: the signal server did not answer the host registration: Some(", 0,
                          Duration(0)))
      << transcripts();
}

struct StrayFrame {
  const char* name;
  const char* sim_command;
  const char* complaint;  // on standard error
};

class LinkHostStrayFrames : public LinkHostProcess, public ::testing::WithParamInterface<StrayFrame> {};

TEST_P(LinkHostStrayFrames, AreReportedAndTheRoomGoesOn) {
  open_room();
  sim_->send_line(GetParam().sim_command);
  EXPECT_TRUE(expect_host(Stream::Err, GetParam().complaint));
  host_->send_line("list");
  EXPECT_TRUE(expect_host(Stream::Out, "[ctl] viewers=0 []"));
  EXPECT_FALSE(host_->wait_exit(Duration(0)));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, LinkHostStrayFrames,
    ::testing::Values(StrayFrame{"NotJson", "send {oops", "[signal] ignoring a non-JSON frame"},
                      StrayFrame{"NoType", "send 42", "[host] ignoring a signal frame with no type"},
                      StrayFrame{"SecondHosted", "hosted 111111", "[host] ignoring signal frame \"hosted\""},
                      StrayFrame{"UnusableTurn",
                                 R"(send {"turn":{"credential":"","urls":["turn:127.0.0.1:3478"],"username":"1:x"},"type":"turn"})",
                                 "[turn] a turn frame carried no usable server; keeping the previous key"},
                      StrayFrame{"OfferWithoutViewer", R"(send {"type":"offer"})",
                                 "[host] an offer arrived without a viewer id; dropped"}),
    [](const auto& info) { return std::string(info.param.name); });

// The main program passes an empty ICE address when none is configured: that is no override,
// and offers are answered on the machine's own addresses. Here the machine is a namespace whose
// one address besides loopback is its end of a link to a second namespace.
TEST_F(LinkHostProcess, EmptyIceAddressAnswersOffersOnTheMachinesAddresses) {
  ns_ = std::make_unique<LoopbackNamespace>(NamespaceLinks{.lan_pair = true});
  if (!ns_->ok()) GTEST_SKIP() << ns_->why_not();
  start_sim();
  start_host({}, {"--ice-addr", ""});
  start_app();
  ASSERT_TRUE(host_->find(Stream::Out, std::string("code=") + kCode)) << transcripts();
  sim_->send_line(std::string("join 7 ") + kCode);
  EXPECT_TRUE(expect_host(Stream::Out, "[signal] viewer=7 joined"));
  sim_->send_line("offer 7");
  EXPECT_TRUE(expect_host(Stream::Out, "[pc] viewer=7 answer ready: "));
  EXPECT_FALSE(host_->find(Stream::Err, "offer failed", 0, Duration(0))) << transcripts();
  EXPECT_TRUE(sim_->wait_line(Stream::Out, " 10.77.0.2 ")) << "the answer's candidates are on the link's address";
}

TEST_F(LinkHostProcess, AppMustPresentTheRunSecretFirst) {
  start_sim();
  start_host({{kSecretVariable, "run-7d1e4a"}});
  // A connection without the secret is closed, and the host keeps waiting for the app.
  start_app({"--paused"}, {{kSecretVariable, "guess"}});
  EXPECT_EQ(app_->wait_exit(), 0) << transcripts();
  EXPECT_TRUE(app_->wait_line(Stream::Out, "host closed the connection"));
  EXPECT_FALSE(host_->find(Stream::Out, "[host] the app is sending", 0, Duration(0)));
  start_app({}, {{kSecretVariable, "run-7d1e4a"}});
  EXPECT_TRUE(expect_host(Stream::Out, std::string("code=") + kCode));
  EXPECT_EQ(host_->transcript().find("run-7d1e4a"), std::string::npos) << "the secret is never printed";
}

}  // namespace
}  // namespace mw::e2e
