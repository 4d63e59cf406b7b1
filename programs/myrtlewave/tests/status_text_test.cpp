#include "mw/app/status_text.hpp"

#include <gtest/gtest.h>

#include "mw/app/language.hpp"

namespace mw::app {
namespace {

using namespace net::status;
using boost::asio::ip::make_address_v4;

class StatusText : public ::testing::Test {
 protected:
  void SetUp() override { set_chinese_ui(false); }
};

TEST_F(StatusText, ConsoleLinesAndTrayTexts) {
  EXPECT_EQ(status_line(Looking{}, false), "[LOOKING]  searching for an iPhone…");
  EXPECT_EQ(status_line(Handshaking{"Pad"}, false), "[CONNECTING]  handshaking with Pad…");
  EXPECT_EQ(status_line(AwaitingApproval{"PC"}, false), "[APPROVAL]  Allow \"PC\" on the iPhone");
  EXPECT_EQ(status_line(Live{"Ann", 12, false, false}, false),
            "[LIVE]  connected, Ann — waiting for video…");
  EXPECT_EQ(status_line(Live{"Ann", 12, false, true}, true), "[LIVE]  streaming from Ann (unverified)");
  EXPECT_TRUE(status_line(InUse{"Mac"}, false).starts_with("[IN USE]  This iPhone is being used by Mac.\n           Disconnect"));
  EXPECT_EQ(status_line(Offline{"The iPhone denied the connection"}, false),
            "[OFFLINE]  The iPhone declined the connection");

  EXPECT_EQ(tray_status_text(Live{"Ann", 0, false, false}, true),
            "Streaming from Ann (unverified) (unencrypted)");
  EXPECT_EQ(tray_status_text(Live{"Ann", 40, true, true}, true), "Streaming from Ann · 40 ms");
  EXPECT_EQ(tray_status_text(Live{"Ann", 40, true, true}, false),
            "Streaming from Ann — connected, waiting for video…");
  EXPECT_EQ(tray_status_text(InUse{"Mac"}, false), "In use by Mac");
  set_chinese_ui(true);
  EXPECT_EQ(tray_status_text(InUse{"Mac"}, false), "已被 Mac 占用");
  EXPECT_EQ(status_line(Live{"Ann", 0, true, false}, true), "[LIVE]  正在投屏 Ann（未加密）");
}

TEST_F(StatusText, FailureReasonsMatchExactly) {
  EXPECT_EQ(failure_reason_text(""), "the connection failed");
  EXPECT_TRUE(failure_reason_text("The connection was lost").starts_with("The connection dropped."));
  // Not a prefix match: a longer text is an unknown reason.
  EXPECT_EQ(failure_reason_text("The connection was lost!"),
            "the connection failed — see the log for details");
}

TEST_F(StatusText, RouteVerdicts) {
  RouteProbe probe{[] { return std::vector{make_address_v4("127.0.0.1"), make_address_v4("192.168.1.5")}; },
                   [](const boost::asio::ip::udp::endpoint& e) -> std::optional<boost::asio::ip::address_v4> {
                     if (e.address().is_v6()) return std::nullopt;
                     return e.address().to_v4() == make_address_v4("192.168.1.9")
                                ? make_address_v4("192.168.1.5")
                                : make_address_v4("198.18.0.1");
                   }};
  auto verdict = [&](std::optional<std::string> address) {
    net::ConnectionDiagnostics d;
    d.address = std::move(address);
    return diagnose_route(d, probe);
  };
  EXPECT_EQ(verdict(std::nullopt), RouteVerdict(route::Undetermined{}));
  EXPECT_EQ(verdict("192.168.1.9:8765"), RouteVerdict(route::Direct{}));
  EXPECT_EQ(verdict("10.0.0.9:+8765"), RouteVerdict(route::Tunnel{make_address_v4("198.18.0.1")}));
  EXPECT_EQ(verdict("[fe80::1]:8765"), RouteVerdict(route::Undetermined{}));
  EXPECT_EQ(verdict("fe80::1:8765"), RouteVerdict(route::Undetermined{}));  // parsed; no IPv4 route
  EXPECT_EQ(verdict("10.0.0.9:65536"), RouteVerdict(route::Undetermined{}));
  EXPECT_EQ(verdict("phone.local:8765"), RouteVerdict(route::Undetermined{}));
}

TEST_F(StatusText, ReportSections) {
  net::ConnectionDiagnostics looking;
  looking.misses = 2;
  const std::string report = connection_status_report(looking, route::Undetermined{}, false);
  EXPECT_TRUE(report.starts_with("Myrtlewave connection\n\nRight now: Looking for your iPhone\n\n- No iPhone was discovered on this network. (We also scanned your local network 2 times, and found nothing.)\n  Check that"));
  EXPECT_TRUE(report.ends_with("\nStill stuck? Open Myrtlewave on the iPhone, press Start, then hit Reconnect in this menu.\n"));

  net::ConnectionDiagnostics unverified;
  unverified.status = Offline{"Could not verify the iPhone"};
  unverified.phones = {"Ann"};
  unverified.address = "10.0.0.9:8765";
  const std::string r2 = connection_status_report(unverified, route::Tunnel{make_address_v4("198.18.0.1")}, false);
  EXPECT_NE(r2.find("\nMost likely cause: a VPN or proxy tunnel is taking over the route to your phone.\n198.18.0.1\nWhat to do:"), std::string::npos);
  EXPECT_NE(r2.find("\n- Something on the phone's port could not prove it is your iPhone.\n"), std::string::npos);
  EXPECT_EQ(r2.find("Found 1 iPhone"), std::string::npos);
  EXPECT_EQ(r2.find("Last successful"), std::string::npos);

  EXPECT_EQ(verdict_text(unverified, route::Tunnel{make_address_v4("198.18.0.1")}),
            "a VPN/proxy tunnel took the route (198.18.0.1)");
  EXPECT_EQ(verdict_text(looking, route::Undetermined{}), "no iPhone found (local network already scanned)");
}

TEST_F(StatusText, MeasuredRateVerdict) {
  EXPECT_EQ(measured_rate_verdict(30, 4000, 10, 100, 2.9, 100), std::nullopt);
  EXPECT_EQ(measured_rate_verdict(30, 4000, 10, 100, 3.0, 29), std::nullopt);
  EXPECT_EQ(measured_rate_verdict(30, 4000, 24.0, 100, 3.0, 30), std::nullopt);
  EXPECT_EQ(measured_rate_verdict(30, 4000, 23.9, 1500.5, 3.0, 30),
            "MEASURED 23.9 fps / 1500.5 kbps against a claim of 30 fps / 4000 kbps");
}

}  // namespace
}  // namespace mw::app
