// The console's network modes and the presence beacon, run as the real programs inside
// network namespaces: a loopback-only one, one with a LAN pair whose far side plays the home
// router (tools/natpmp-gw), and one with a dummy link that takes a route over.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "png_pixels.hpp"
#include "process.hpp"

namespace mw::e2e {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

const Lines kNothingFound = {"",
                             "Nothing found. Likely causes, in order:",
                             "  1. The iPhone's Myrtlewave app is not open + streaming",
                             "  2. The iPhone is on a different WiFi / band",
                             "  3. This router has AP isolation ON (clients can't see each other)",
                             "     → turn off 'AP isolation / wireless isolation' in the router settings"};
const std::string kHeader = "Myrtlewave doctor — why the iPhone will not connect";
const std::string kLoopbackAdapter = "    127.0.0.1       /8  if1    (tunnel or loopback — never a dial source)";

class NetModes : public ::testing::Test {
 protected:
  void start_namespace(NamespaceLinks links = {}) {
    ns = std::make_unique<LoopbackNamespace>(links);
    if (!ns->ok()) GTEST_SKIP() << "no network namespace here:\n" << ns->why_not();
  }
  Child::Env env() const { return scratch_env(home.path()); }
  std::unique_ptr<Child> start(std::string_view program, std::vector<std::string> args) const {
    args.insert(args.begin(), program_path(program));
    return std::make_unique<Child>(ns->wrap(std::move(args)), env());
  }
  std::unique_ptr<Child> start_gateway(std::vector<std::string> args) const {
    args.insert(args.begin(), program_path("natpmp-gw"));
    auto gw = std::make_unique<Child>(ns->wrap_gateway(std::move(args)), env());
    EXPECT_TRUE(gw->wait_line(Stream::Out, "natpmp-gw listening on")) << gw->transcript();
    return gw;
  }
  // Peers on this side of the network (listeners only: NAT-PMP on a free port).
  std::unique_ptr<Child> start_listeners(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--port", "0"});
    auto peer = start("natpmp-gw", std::move(args));
    EXPECT_TRUE(peer->wait_line(Stream::Out, "natpmp-gw listening on")) << peer->transcript();
    return peer;
  }
  // Runs myrtlewave to its end: (status, standard output, standard error).
  struct Run {
    int status = -1;
    Lines out, err;
    std::string transcript;
  };
  Run myrtlewave(std::vector<std::string> args, Duration limit = 30s) const {
    auto app = start("myrtlewave", std::move(args));
    Run r;
    r.status = app->wait_exit(limit).value_or(-1);
    r.out = app->lines(Stream::Out);
    r.err = app->lines(Stream::Err);
    r.transcript = app->transcript();
    return r;
  }

  std::unique_ptr<LoopbackNamespace> ns;
  TempDir home;
};

// How many pixels of a PNG have the self-test bar's red-orange (red 250, green 80, blue 40,
// allowing for the camera path's colour conversion); nullopt when it cannot be read.
std::optional<std::size_t> bar_pixels(const std::string& path) {
  const auto read = png_rgb_pixels(path);
  if (!read) return std::nullopt;
  const std::vector<std::uint8_t>& pixels = *read;
  std::size_t n = 0;
  for (std::size_t i = 0; i + 2 < pixels.size(); i += 3)
    if (pixels[i] > 215 && pixels[i + 1] > 50 && pixels[i + 1] < 110 && pixels[i + 2] < 75) ++n;
  return n;
}

Lines join(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(NetModes, ScanOnLoopbackFindsBothListenersInOrder) {
  start_namespace();
  auto peers = start_listeners({"--accept-tcp", "127.0.0.7:8765", "--accept-tcp", "127.0.0.3:8765"});
  const Run r = myrtlewave({"--scan", "127.0.0.1"});
  EXPECT_EQ(r.status, 0) << r.transcript;
  EXPECT_EQ(r.out, (Lines{"Scanning 127.0.0/24 for port 8765 (253 hosts, ~4s) …", "  FOUND  127.0.0.3:8765",
                          "         → connect with:  myrtlewave --connect 127.0.0.3:8765", "  FOUND  127.0.0.7:8765",
                          "         → connect with:  myrtlewave --connect 127.0.0.7:8765"}))
      << r.transcript;
  // A probe connects and closes; it never sends.
  EXPECT_TRUE(peers->find(Stream::Out, "tcp 127.0.0.3:8765 accepted from=127.0.0.1:"));
}

TEST_F(NetModes, ScanWithoutAUsableNetwork) {
  start_namespace();
  const Run hello = myrtlewave({"--scan", "hello"});
  EXPECT_EQ(hello.status, 1);
  EXPECT_EQ(hello.out, join({"  hello: not a usable /24 — skipped"}, kNothingFound)) << hello.transcript;

  const Run no_lan = myrtlewave({"--scan"});
  EXPECT_EQ(no_lan.status, 1);
  EXPECT_TRUE(no_lan.out.empty()) << no_lan.transcript;
  EXPECT_EQ(no_lan.err, Lines{"Could not determine this PC's LAN address (are you online?)"});
}

// The PC's own LAN is the seed: the router side answers, 252 silent hosts run out their time
// in two waves of 128.
TEST_F(NetModes, ScanOnTheLanFindsTheRouterSide) {
  start_namespace({.lan_pair = true});
  auto gw = start_gateway({"--accept-tcp", "10.77.0.1:8765"});
  const auto started = std::chrono::steady_clock::now();
  const Run r = myrtlewave({"--scan"});
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  EXPECT_EQ(r.status, 0) << r.transcript;
  EXPECT_EQ(r.out, (Lines{"This PC's LAN address(es): 10.77.0.2", "Scanning 10.77.0/24 for port 8765 (253 hosts, ~4s) …",
                          "  FOUND  10.77.0.1:8765", "         → connect with:  myrtlewave --connect 10.77.0.1:8765"}))
      << r.transcript;
  EXPECT_GE(took, 2400ms);
  EXPECT_LT(took, 6000ms);
}

TEST_F(NetModes, DoctorWithATarget) {
  start_namespace();
  auto peers = start_listeners({"--accept-tcp", "127.0.0.1:8765"});
  const Run open = myrtlewave({"--doctor", "127.0.0.1"});
  EXPECT_EQ(open.status, 0) << open.transcript;
  EXPECT_EQ(open.out, (Lines{kHeader, "", "this PC:", "  127.0.0.1", "  route: direct (real adapter)", "  adapters:",
                             kLoopbackAdapter, "  target probe: 127.0.0.1 open", "",
                             "Nothing wrong here — the network and the phone look fine."}))
      << open.transcript;

  const Run closed = myrtlewave({"--doctor", "127.0.0.1:9"});
  EXPECT_EQ(closed.status, 1) << closed.transcript;
  ASSERT_EQ(closed.out.size(), 12u) << closed.transcript;
  EXPECT_EQ(closed.out[7], "  target probe: 127.0.0.1:9 closed");
  EXPECT_EQ(closed.out[9], "1. nothing on the iPhone's network is advertising Myrtlewave");
  EXPECT_TRUE(closed.out[10].starts_with("   → check the iPhone and this PC are on the same WiFi"));
}

// A target reached from the dummy link's address, which is not among this PC's own: the
// takeover comes first, the closed port second.
TEST_F(NetModes, DoctorSeesARouteTakenOver) {
  start_namespace({.lan_pair = true, .takeover = true});
  const Run r = myrtlewave({"--doctor", "10.99.0.9"});
  EXPECT_EQ(r.status, 1) << r.transcript;
  ASSERT_GE(r.out.size(), 4u) << r.transcript;
  EXPECT_EQ(Lines(r.out.begin() + 2, r.out.begin() + 6),
            (Lines{"this PC:", "  127.0.0.1", "  10.77.0.2", "  route: 到目标的连接会被 VPN/代理的虚拟网卡（10.99.0.5）接管。"}));
  const auto first = std::find_if(r.out.begin(), r.out.end(), [](const std::string& l) { return l.starts_with("1. "); });
  ASSERT_NE(first, r.out.end()) << r.transcript;
  EXPECT_EQ(*first,
            "1. the route to the iPhone is being taken over by a VPN/proxy tun device (source 10.99.0.5) — a phone on "
            "the same WiFi cannot be reached at all");
  EXPECT_EQ(*(first + 3), "2. nothing on the iPhone's network is advertising Myrtlewave");
  EXPECT_NE(std::find(r.out.begin(), r.out.end(), "  target probe: 10.99.0.9 closed"), r.out.end());
}

TEST_F(NetModes, DoctorListensForAdvertisingPhones) {
  start_namespace();
  const Run none = myrtlewave({"--doctor"});
  EXPECT_EQ(none.status, 1) << none.transcript;
  EXPECT_EQ(none.out, (Lines{kHeader, "", "this PC:", "  127.0.0.1", "  adapters:", kLoopbackAdapter,
                             "  mDNS: no iPhone advertised", "", "1. mDNS found nothing",
                             "   → no _myrtlewave._tcp advertisement reached this PC: the iPhone may be on a different "
                             "subnet, or a proxy/firewall is blocking multicast. Check the phone and this PC are on the "
                             "same Wi-Fi, and if a proxy is running, route the LAN directly.",
                             ""}))
      << none.transcript;

  // A phone whose name holds a dot: the escaped label reads back whole.
  auto phone = start("phone-sim", {"--port", "8765", "--name", "Bob.s iPhone", "--advertise"});
  ASSERT_TRUE(phone->wait_line(Stream::Out, "state: advertising")) << phone->transcript();
  const Run heard = myrtlewave({"--doctor"});
  EXPECT_EQ(heard.status, 0) << heard.transcript;
  EXPECT_EQ(Lines(heard.out.begin() + 6, heard.out.end()),
            (Lines{"  mDNS: Bob.s iPhone 127.0.0.1:8765", "",
                   "Nothing wrong here — the network and the phone look fine."}))
      << heard.transcript;
}

TEST_F(NetModes, TheRouterSideHearsTheBeacon) {
  start_namespace({.lan_pair = true});
  auto gw = start_gateway({"--hear-udp", "0.0.0.0:8767"});
  auto app = start("myrtlewave", {"--no-tray"});
  const auto advertising = app->wait_line(Stream::Out, "  presence: advertising as ");
  ASSERT_TRUE(advertising) << app->transcript();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*advertising, m, std::regex(R"(  presence: advertising as (.*) \((.*)\))")));
  const std::string payload = R"({"magic":"myrtlewave-presence","v":1,"id":")" + m[2].str() + R"(","name":")" +
                              m[1].str() + R"(","platform":"windows","port":8766})";
  // To the LAN's directed broadcast and to 255.255.255.255, once a second.
  const auto heard = gw->find(Stream::Out, "udp 0.0.0.0:8767 from=10.77.0.2:");
  ASSERT_TRUE(heard) << gw->transcript() << app->transcript();
  const Lines lines = gw->lines(Stream::Out);
  const std::string& line = lines[*heard];
  EXPECT_EQ(line.substr(line.find(' ', line.find("from=")) + 1), payload);
  EXPECT_TRUE(gw->find(Stream::Out, "udp 0.0.0.0:8767 from=10.77.0.2:", *heard + 3, 3000ms)) << gw->transcript();
  app->send_line("quit");
  EXPECT_EQ(app->wait_exit(), 0) << app->transcript();
}

TEST_F(NetModes, SelfTests) {
  start_namespace();
  const Run pipeline = myrtlewave({"--selftest"});
  EXPECT_EQ(pipeline.status, 1);
  EXPECT_TRUE(pipeline.out.empty());
  EXPECT_EQ(pipeline.err, Lines{"This build has no self-test — a release build does not ship the fake iPhone. A dev "
                                "build has it; to run it here, rebuild with --features selftest."});

  const Run audio = myrtlewave({"--audio-selftest"});
  EXPECT_EQ(audio.status, 0) << audio.transcript;
  ASSERT_EQ(audio.out.size(), 8u) << audio.transcript;
  EXPECT_EQ(audio.out[0], "Audio self-test: decoding the embedded 440 Hz Opus tone …");
  EXPECT_TRUE(std::regex_match(audio.out[2], std::regex(R"(  decoded 28800 samples \(peak \d+, mean \|x\| \d+\))")))
      << audio.out[2];
  EXPECT_TRUE(std::regex_match(audio.out[3], std::regex(R"(  queued 30 packets, \d+ samples buffered, level 0\.\d{3})")))
      << audio.out[3];
  EXPECT_EQ(audio.out[5], "AUDIO SELF-TEST PASSED — Opus decodes and the player is fed.");
}

// A minute of the moving pattern: the camera app, started meanwhile, sees the bar.
TEST_F(NetModes, CameraSelftestReachesTheCameraApp) {
  start_namespace();
  auto reg = start("camera-host", {"--register", program_path("mw_vcam_source.so")});
  ASSERT_EQ(reg->wait_exit(), 0) << reg->transcript();
  auto app = start("myrtlewave", {"--vcam-selftest"});
  ASSERT_TRUE(app->wait_line(Stream::Out, "  published 30 frames (")) << app->transcript();
  const std::string png = (fs::path(home.path()) / "camera.png").string();
  auto host = start("camera-host", {"--seconds", "2", "--png", png});
  ASSERT_EQ(host->wait_exit(), 0) << host->transcript() << app->transcript();
  const auto bar = bar_pixels(png);
  ASSERT_TRUE(bar) << "unreadable PNG " << png;
  EXPECT_GT(*bar, 100u) << host->transcript();

  ASSERT_EQ(app->wait_exit(90s), 0) << app->transcript();
  const Lines out = app->lines(Stream::Out);
  ASSERT_GE(out.size(), 6u);
  EXPECT_EQ(Lines(out.begin(), out.begin() + 3),
            (Lines{"Virtual-camera self-test: publishing a test pattern for 60s …",
                   "  open the Windows Camera app (or OBS) and pick \"Myrtlewave\"",
                   "  (the COM source is registered under HKLM\\Software\\Classes\\CLSID)"}));
  EXPECT_TRUE(std::regex_match(out[out.size() - 2], std::regex(R"(VCAM SELF-TEST PASSED — \d+ frames written to the ring\.)")))
      << out[out.size() - 2];
  EXPECT_EQ(out.back(), "If the Camera app showed a moving bar, the virtual camera works.");
}

}  // namespace
}  // namespace mw::e2e
