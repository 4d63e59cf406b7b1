#include "mw/discovery/beacon.hpp"

#include <gtest/gtest.h>

#include "mw/base/json.hpp"

#include <chrono>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace mw::discovery {
namespace {

using namespace std::chrono_literals;

TEST(BeaconPayload, MembersInOrderWithoutWhiteSpace) {
  EXPECT_EQ(presence_payload("pc-1", "Office PC", "windows", 8766),
            R"({"magic":"myrtlewave-presence","v":1,"id":"pc-1","name":"Office PC","platform":"windows","port":8766})");
}

TEST(BeaconPayload, Escaping) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Bob \"PC\"", R"(Bob \"PC\")"},
      {"C:\\box", R"(C:\\box)"},
      {"a\nb\tc\rd\x01", "a b c d "},
      {"\x7f" "caf\xc3\xa9 \xe7\x94\xb5\xe8\x84\x91", "\x7f" "caf\xc3\xa9 \xe7\x94\xb5\xe8\x84\x91"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_escape(c.in), c.out) << c.in;

  // What a phone parses back: quote and backslash intact, the line feed a blank.
  const auto parsed = json::parse(presence_payload("id", "a\"b\\c\nd", "windows", 8766));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->find("name")->as_string(), "a\"b\\c d");
  EXPECT_EQ(parsed->as_object().size(), 6u);
}

// The beacon aimed at a loopback listener: it sends the payload to every target each cycle
// and ends promptly when released.
TEST(Beacon, SendsEachCycleAndStopsWithinAPoll) {
  boost::asio::io_context io;
  boost::asio::ip::udp::socket listener(io, {boost::asio::ip::address_v4::loopback(), 0});
  const std::uint16_t port = listener.local_endpoint().port();

  BeaconSettings settings;
  settings.port = port;
  settings.poll = 20ms;
  settings.polls = 2;
  settings.targets = [] { return std::vector<Ipv4>{Ipv4::loopback(), Ipv4::loopback()}; };
  auto beacon = start_presence_beacon("id-7", "Office PC", "windows", settings);
  ASSERT_TRUE(beacon.has_value());

  std::array<char, 512> buffer{};
  for (int i = 0; i < 4; ++i) {  // two cycles of two targets
    const std::size_t n = listener.receive(boost::asio::buffer(buffer));
    EXPECT_EQ(std::string(buffer.data(), n), presence_payload("id-7", "Office PC", "windows", 8766));
  }

  settings.poll = 100ms;
  settings.polls = 10;
  auto slow = start_presence_beacon("id-7", "Office PC", "windows", settings);
  ASSERT_TRUE(slow.has_value());
  std::this_thread::sleep_for(50ms);  // asleep in its wait
  const auto started = std::chrono::steady_clock::now();
  slow->release();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 250ms);
}

}  // namespace
}  // namespace mw::discovery
