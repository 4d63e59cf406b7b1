#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "features/knock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "fake_network.hpp"
#include "mw/protocol/handshake_messages.hpp"
#include "mw/protocol/wire.hpp"

namespace mw::app {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using discovery::AdapterAddress;
using asio::ip::make_address_v4;

TEST(KnockAdapter, LongestPrefixWinsAndOddAdaptersAreSkipped) {
  const std::vector<AdapterAddress> adapters = {
      {1, make_address_v4("10.1.0.1"), 16, false},
      {2, make_address_v4("10.1.2.1"), 24, false},
      {3, make_address_v4("10.1.2.7"), 24, false},   // equal prefix, later entry wins
      {4, make_address_v4("10.1.2.9"), 28, true},    // virtual
      {5, make_address_v4("127.0.0.1"), 8, false},
      {6, make_address_v4("169.254.3.3"), 16, false},
      {7, make_address_v4("192.168.9.9"), 0, false},  // matches everyone
  };
  EXPECT_EQ(choose_adapter(adapters, make_address_v4("10.1.2.50")), 3u);
  EXPECT_EQ(choose_adapter(adapters, make_address_v4("10.1.7.50")), 1u);
  EXPECT_EQ(choose_adapter(adapters, make_address_v4("8.8.8.8")), 7u);
  EXPECT_EQ(choose_adapter(std::span(adapters).first(4), make_address_v4("8.8.8.8")), std::nullopt);
}

class Knock : public ::testing::Test {
 protected:
  void SetUp() override {
    KnockConfig config;
    config.listen_address = listen_address;
    config.port = 0;
    config.phone_port = 9999;
    config.first_frame_window = std::chrono::milliseconds(300);
    config.pc_id = [] { return std::string("pc-1"); };
    config.is_paired = [](std::string_view id, std::string_view key) {
      return id == "paired-phone" || key == "Myrtlewave — by-name";
    };
    config.adapters = [this] {
      ++adapter_lists;
      return std::vector<AdapterAddress>{};
    };
    std::promise<std::uint16_t> bound;
    config.on_listening = [&bound](std::uint16_t p) { bound.set_value(p); };
    spawn_knock_listener(io.get_executor(), phone.handle, config);
    runner = std::thread([this] { io.run(); });
    port = bound.get_future().get();
  }
  void TearDown() override {
    io.stop();
    runner.join();
  }

  tcp::socket visit() {
    tcp::socket s(client_io);
    s.connect({make_address_v4("127.0.0.1"), port});
    return s;
  }
  static Bytes hello(std::string phone_id, std::string target, bool takeover = false) {
    std::string body = R"({"phoneId":")" + phone_id + R"(","phoneName":")" + phone_id + R"(","targetPcId":")" +
                       target + R"(","appVersion":"2.0")" + (takeover ? R"(,"takeover":true})" : "}");
    return protocol::encode_frame(protocol::FrameKind::PhoneHello,
                                  std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  }
  // Everything the listener writes until it closes the connection.
  static std::string read_to_end(tcp::socket& s) {
    std::string out;
    boost::system::error_code ec;
    asio::read(s, asio::dynamic_buffer(out), ec);
    return out;
  }
  std::optional<net::SupervisorCommand> next_command(std::chrono::milliseconds wait = std::chrono::seconds(3)) {
    auto c = phone.commands.recv_blocking(wait);
    if (!c) return std::nullopt;
    return std::move(*c);
  }

  std::string listen_address = "127.0.0.1";
  std::atomic<int> adapter_lists = 0;
  testing::FakeNetwork phone;
  asio::io_context io;
  asio::io_context client_io;
  std::thread runner;
  std::uint16_t port = 0;
};

TEST_F(Knock, BareKnocksAreDialledBackAtMostEveryTwoSeconds) {
  { auto s = visit(); }  // connects and closes: a bare knock
  auto c = next_command();
  ASSERT_TRUE(c);
  const auto& dial = std::get<net::command::ConnectTo>(*c);
  EXPECT_EQ(dial.host, "127.0.0.1");
  EXPECT_EQ(dial.port, 9999);

  { auto s = visit(); }  // too soon after the first
  // A silent visitor is decided when its window ends; garbage counts as a knock too.
  auto silent = visit();
  EXPECT_EQ(read_to_end(silent), "");
  EXPECT_FALSE(next_command(std::chrono::milliseconds(200)));
}

// An IPv6 socket bound to IPv4 loopback's mapped address: what the dual-stack listener meets
// when an IPv4 phone knocks, without listening beyond loopback.
class KnockOnIpv6Socket : public Knock {
 protected:
  void SetUp() override {
    listen_address = "::ffff:127.0.0.1";
    Knock::SetUp();
  }
};

TEST_F(KnockOnIpv6Socket, AnIpv4PeerIsDialledBackAndPinnedAsIpv4) {
  { auto s = visit(); }
  auto c = next_command();
  ASSERT_TRUE(c);
  EXPECT_EQ(std::get<net::command::ConnectTo>(*c).host, "127.0.0.1");
  EXPECT_EQ(adapter_lists.load(), 1);  // only IPv4 peers are pinned to an adapter
}

TEST_F(Knock, BareKnockWhileLiveIsIgnored) {
  phone.status.send(net::status::Live{"Ann", 0, true, true});
  { auto s = visit(); }
  EXPECT_FALSE(next_command(std::chrono::milliseconds(400)));
}

TEST_F(Knock, HelloForThisPcIsAdoptedAndOtherPcsAreIgnored) {
  auto other = visit();
  asio::write(other, asio::buffer(hello("p1", "pc-2")));
  EXPECT_EQ(read_to_end(other), "");  // closed, no reply

  auto mine = visit();
  const Bytes frame = hello("p1", "pc-1");
  // Delivered in two pieces within the window.
  asio::write(mine, asio::buffer(frame.data(), 7));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  asio::write(mine, asio::buffer(frame.data() + 7, frame.size() - 7));
  auto c = next_command();
  ASSERT_TRUE(c);
  auto& adopt = std::get<net::command::AdoptSession>(*c);
  EXPECT_EQ(adopt.hello.phone_id, "p1");
  EXPECT_TRUE(adopt.connection.is_open());
}

TEST_F(Knock, AnotherPhoneStreamingGivesBusyOrTakeover) {
  phone.status.send(net::status::Live{"Ann's iPhone", 0, true, true});
  phone.handle.streaming_phone->set("ann");

  struct Case {
    std::string phone_id;
    bool takeover;
    std::string reply;  // empty: adopted
  };
  const Case cases[] = {
      {"stranger", false, R"({"result":"busy","ownerName":"Ann's iPhone"})"},
      {"stranger", true, R"({"result":"busy","ownerName":"Ann's iPhone"})"},
      {"paired-phone", false, R"({"result":"busy","ownerName":"Ann's iPhone","takeover":true})"},
      {"paired-phone", true, ""},
      {"by-name", false, R"({"result":"busy","ownerName":"Ann's iPhone","takeover":true})"},
      {"ann", false, ""},
  };
  for (const auto& c : cases) {
    auto s = visit();
    asio::write(s, asio::buffer(hello(c.phone_id, "pc-1", c.takeover)));
    if (c.reply.empty()) {
      auto cmd = next_command();
      ASSERT_TRUE(cmd) << c.phone_id;
      EXPECT_EQ(std::get<net::command::AdoptSession>(*cmd).hello.phone_id, c.phone_id);
      continue;
    }
    const std::string got = read_to_end(s);
    protocol::FrameDecoder decoder;
    auto frames = protocol::decode_frames(decoder, std::span(reinterpret_cast<const std::uint8_t*>(got.data()), got.size()));
    ASSERT_EQ(frames.size(), 1u) << c.phone_id;
    EXPECT_EQ(frames[0].kind, protocol::FrameKind::SessionReply);
    EXPECT_EQ(std::string(frames[0].payload.begin(), frames[0].payload.end()), c.reply);
  }
  EXPECT_FALSE(next_command(std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace mw::app
