// A phone outside the PC's network: the main program registers with the stand-in rendezvous
// service, attaches to its relay, and a phone that knocks only on the relay's phone-facing port
// goes live; quitting tells the service the PC is offline.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include <fmt/format.h>

#include "app_fixture.hpp"
#include "mw/base/files.hpp"

namespace mw::e2e {
namespace {

class RemoteReach : public AppProcessTest {
 protected:
  // The stand-in service in the namespace, and the program's settings that point at it.
  Child::Env start_service(std::vector<std::string> args = {}) {
    args.insert(args.begin(), program_path("rendezvous-sim"));
    service = std::make_unique<Child>(ns.wrap(std::move(args)));
    const auto line = service->wait_line(Stream::Out, "listening http ");
    std::smatch m;
    if (!line || !std::regex_search(*line, m, std::regex(R"(listening http (\d+) relay (\d+))"))) return {};
    return {{"MYRTLEWAVE_RENDEZVOUS_URL", "http://127.0.0.1:" + m[1].str() + "/myrtlewave/rendezvous/"},
            {"MYRTLEWAVE_RELAY_HOST", "127.0.0.1"},
            {"MYRTLEWAVE_RELAY_PORT", m[2].str()}};
  }
  static std::string pc_id(Child& app) {
    const auto line = app.wait_line(Stream::Out, "presence: advertising as");
    if (!line || !line->ends_with(")")) return {};
    const auto open = line->rfind('(');
    return line->substr(open + 1, line->size() - open - 2);
  }

  static constexpr std::string_view kSecret = "e2e-secret-5c1d";
  std::unique_ptr<Child> service;
};

TEST_F(RemoteReach, ARelayedPhoneGoesLiveAndQuittingDeregisters) {
  // A store that already holds this PC's identity and secret.
  std::filesystem::create_directories(folder("APPDATA") / "Myrtlewave");
  ASSERT_TRUE(write_file_atomic(folder("APPDATA") / "Myrtlewave" / "tokens.json",
                                fmt::format(R"({{"pc_id": "e2e-pc-1", "pc_name": "Desk", "tokens": {{}},
    "last_phone_host": null, "last_phone_port": null, "phones_by_ip": {{}}, "tokens_by_phone_id": {{}},
    "phone_initiated": [], "phone_id_by_name": {{}}, "rendezvous_secret": "{}"}})",
                                            kSecret)));
  const Child::Env env = start_service();
  ASSERT_FALSE(env.empty()) << service->transcript();
  auto app = start_app({"--no-tray", "--no-vcam"}, env);
  const std::string id = pc_id(*app);
  ASSERT_FALSE(id.empty()) << app->transcript();
  // A loopback-only namespace has no global IPv6 address and no gateway.
  EXPECT_TRUE(app->wait_line(Stream::Out, "[rendezvous] registered 0 candidate(s) for " + id + " (HTTP 200)"))
      << app->transcript();
  EXPECT_TRUE(service->wait_line(Stream::Out, "http POST \"/myrtlewave/rendezvous/register\" pcId=" + id +
                                                  " candidates=[] -> 200"))
      << service->transcript();

  const auto attached = app->wait_line(Stream::Out, "[relay] attached; phone-facing port ");
  ASSERT_TRUE(attached) << app->transcript() << service->transcript();
  const std::string port = attached->substr(attached->rfind(' ') + 1);
  EXPECT_TRUE(service->wait_line(Stream::Out, "relay attached pcId=" + id + " phone-port " + port));

  auto phone = start_phone({"--knock", "127.0.0.1:" + port, "--target-pc-id", id, "--name", "Far iPhone",
                            "--script", "metadata,video:1s"});
  ASSERT_TRUE(app->wait_line(Stream::Out, "[LIVE]")) << app->transcript() << phone->transcript();
  EXPECT_TRUE(service->wait_line(Stream::Out, "relay phone connected")) << service->transcript();
  EXPECT_TRUE(phone->wait_line(Stream::Out, "state: script done")) << phone->transcript();

  expect_clean_shutdown(*app, [&] { app->send_line("quit"); });
  EXPECT_TRUE(app->find(Stream::Out, "  rendezvous: deregistered (HTTP 200)")) << app->transcript();
  EXPECT_TRUE(service->wait_line(Stream::Out, "http POST \"/myrtlewave/rendezvous/offline\" pcId=" + id + " -> 200"));

  // Neither the program nor the service ever shows the secret.
  EXPECT_EQ(app->transcript().find(kSecret), std::string::npos);
  EXPECT_EQ(service->transcript().find(kSecret), std::string::npos);
}

TEST_F(RemoteReach, OnALanTheRegisterBodyCarriesTheRoutersMappingOfTheKnockPort) {
  LoopbackNamespace lan({.lan_pair = true});
  if (!lan.ok()) GTEST_SKIP() << "no LAN pair here:\n" << lan.why_not();
  Child gateway(lan.wrap_gateway({program_path("natpmp-gw"), "--external", "198.51.100.20"}));
  ASSERT_TRUE(gateway.wait_line(Stream::Out, "natpmp-gw listening on")) << gateway.transcript();
  service = std::make_unique<Child>(lan.wrap({program_path("rendezvous-sim")}));
  const auto listening = service->wait_line(Stream::Out, "listening http ");
  std::smatch m;
  ASSERT_TRUE(listening && std::regex_search(*listening, m, std::regex(R"(listening http (\d+) relay (\d+))")))
      << service->transcript();
  Child::Env env = app_env();
  env["MYRTLEWAVE_RENDEZVOUS_URL"] = "http://127.0.0.1:" + m[1].str() + "/myrtlewave/rendezvous";
  env["MYRTLEWAVE_RELAY_PORT"] = m[2].str();
  Child app(lan.wrap({program_path("myrtlewave"), "--no-tray", "--no-vcam"}), env);
  const std::string id = pc_id(app);
  ASSERT_FALSE(id.empty()) << app.transcript();

  EXPECT_TRUE(app.wait_line(Stream::Out, "[rendezvous] registered 1 candidate(s) for " + id + " (HTTP 200)"))
      << app.transcript();
  EXPECT_TRUE(service->wait_line(Stream::Out, "http POST \"/myrtlewave/rendezvous/register\" pcId=" + id +
                                                  R"( candidates=[{"kind":"direct","host":"198.51.100.20","port":8766}] -> 200)"))
      << service->transcript();
  // The mapping the router was asked for: TCP, the knock port both sides, 30 minutes.
  EXPECT_TRUE(gateway.wait_line(Stream::Out, "request op=2 internal=8766 external=8766 lifetime=1800 from=10.77.0.2:"))
      << gateway.transcript();
  expect_clean_shutdown(app, [&] { app.send_line("quit"); });
}

TEST_F(RemoteReach, ASilentServiceOnlyDelaysTheShutdown) {
  const Child::Env env = start_service({"--http-fault", "silent"});
  ASSERT_FALSE(env.empty()) << service->transcript();
  auto app = start_app({"--no-tray", "--no-vcam"}, env);
  ASSERT_TRUE(app->wait_line(Stream::Out, "Type `help`")) << app->transcript();
  ASSERT_TRUE(service->wait_line(Stream::Out, "/register")) << service->transcript();
  expect_clean_shutdown(*app, [&] { app->send_line("quit"); });
  const auto skipped = app->wait_line(Stream::Out, "  rendezvous: deregister skipped (");
  ASSERT_TRUE(skipped) << app->transcript();
  EXPECT_NE(skipped->find("timed out"), std::string::npos) << *skipped;
}

}  // namespace
}  // namespace mw::e2e
