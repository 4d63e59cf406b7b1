#include "mw/discovery/mdns.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace mw::discovery {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using mdns::ResponderEvent;
using Kind = ResponderEvent::Kind;

Ipv4 v4(const char* text) { return asio::ip::make_address_v4(text); }

// ---- pure parts ------------------------------------------------------------------------------

TEST(DiscoveredPhone, NameAndHostFromTheResolvedService) {
  const auto a = [](const char* t) { return asio::ip::make_address(t); };
  struct Case {
    std::string full_name;
    std::vector<asio::ip::address> addresses;
    std::string name;
    std::optional<std::string> host;
  } cases[] = {
      {"Pixel._myrtlewave._tcp.local.", {a("fe80::1"), a("192.168.1.40")}, "Pixel", "192.168.1.40"},
      {"Pixel._myrtlewave._tcp.local.", {a("2001:db8::5"), a("fe80::1")}, "Pixel", "2001:db8::5"},
      {"Pixel._myrtlewave._tcp.local.", {}, "Pixel", std::nullopt},
      {"._myrtlewave._tcp.local.", {}, "._myrtlewave._tcp.local.", std::nullopt},
      // The label ends at the first unescaped dot and is shown unescaped.
      {"Bob\\.s iPhone._myrtlewave._tcp.local.", {}, "Bob.s iPhone", std::nullopt},
      {"a\\\\b\\032c\\228\\184\\173._myrtlewave._tcp.local.", {}, "a\\b c\xe4\xb8\xad", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto p = discovered_phone(c.full_name, 8765, c.addresses);
    EXPECT_EQ(p.service_name, c.full_name);
    EXPECT_EQ(p.name, c.name) << c.full_name;
    EXPECT_EQ(p.host, c.host) << c.full_name;
    EXPECT_EQ(p.port, 8765);
  }
  // A scoped IPv6 address is given without its scope.
  auto scoped = asio::ip::make_address_v6("fe80::7");
  scoped.scope_id(3);
  const std::vector<asio::ip::address> only{scoped};
  EXPECT_EQ(discovered_phone("p._t._tcp.local.", 1, only).host, "fe80::7");
}

TEST(BrowseEvents, OnlyResolvedAndRemovedReachTheQueue) {
  const std::string full = "Pixel._myrtlewave._tcp.local.";
  EXPECT_EQ(browse_event_for({Kind::ServiceRemoved, std::string(kPhoneServiceType), full, 0, {}}),
            BrowseEvent(BrowseLost{full}));
  const auto found = browse_event_for({Kind::ServiceResolved, "", full, 8765, {}});
  ASSERT_TRUE(found);
  EXPECT_EQ(std::get<BrowseFound>(*found).phone, discovered_phone(full, 8765, {}));
  for (auto k : {Kind::SearchStarted, Kind::ServiceFound, Kind::SearchStopped})
    EXPECT_FALSE(browse_event_for({k, "", full, 1, {}}));
}

TEST(ComputerService, DescriptionAndItsRecords) {
  const std::vector<Ipv4> usable{v4("192.168.1.20"), v4("10.0.0.5")};
  const auto s = register_computer_service("Office PC", "id-1", "Desk", "windows", usable,
                                           v4("10.0.0.5"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->service_type, "_myrtlewave-computer._tcp.local.");
  EXPECT_EQ(s->instance, "Office PC");
  EXPECT_EQ(s->host_name, "Office-PC.local.");
  EXPECT_EQ(s->port, 8766);
  EXPECT_EQ(std::set<std::string>(s->txt.begin(), s->txt.end()),
            (std::set<std::string>{"id=id-1", "name=Desk", "platform=windows", "port=8766"}));
  EXPECT_EQ(s->addresses, std::vector<Ipv4>{v4("10.0.0.5")});
  EXPECT_EQ(s->full_name(), "Office PC._myrtlewave-computer._tcp.local.");

  // The usual limit of 15 characters refuses this service type; 30 accepts it.
  EXPECT_FALSE(mdns::service_records(*s, mdns::kDefaultServiceNameLimit));
  const auto records = mdns::service_records(*s, kComputerServiceNameLimit);
  ASSERT_TRUE(records) << records.error();
  std::set<std::uint16_t> types;
  for (const auto& rr : *records) {
    types.insert(rr.type);
    EXPECT_EQ(rr.ttl, rr.type == mdns::rr_type::A ? 120u : 4500u);
    if (rr.type == mdns::rr_type::SRV) {
      EXPECT_EQ(rr.name.labels.front(), "Office PC");
      EXPECT_EQ(std::get<mdns::Srv>(rr.data).target.text(), "Office-PC.local.");
    }
  }
  EXPECT_EQ(types, (std::set<std::uint16_t>{mdns::rr_type::PTR, mdns::rr_type::SRV,
                                            mdns::rr_type::TXT, mdns::rr_type::A}));
  const auto goodbye = mdns::service_records(*s, kComputerServiceNameLimit, true);
  ASSERT_TRUE(goodbye);
  for (const auto& rr : *goodbye) EXPECT_EQ(rr.ttl, 0u);

  const mdns::ServiceDescription dotted{.service_type = "_x._tcp.local.", .instance = "a.b\\c"};
  EXPECT_EQ(dotted.full_name(), "a\\.b\\\\c._x._tcp.local.");
}

TEST(ComputerService, AnnouncesExactlyOneUsableAddress) {
  const std::vector<Ipv4> usable{v4("192.168.1.20"), v4("10.0.0.5")};
  struct Case {
    std::vector<Ipv4> usable;
    std::optional<Ipv4> primary;
    std::vector<Ipv4> announced;
  } cases[] = {
      {{}, v4("192.168.1.20"), {}},
      {usable, std::nullopt, {v4("192.168.1.20")}},
      {usable, v4("10.8.0.2"), {v4("192.168.1.20")}},  // primary is a VPN adapter's
      {usable, v4("10.0.0.5"), {v4("10.0.0.5")}},
  };
  for (const auto& c : cases) {
    const auto s = register_computer_service("mw-1", "id", "pc", "windows", c.usable, c.primary);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->addresses, c.announced);
  }
}

TEST(ComputerService, OverlongTxtEntryIsAnMdnsError) {
  const auto ok = register_computer_service("mw-1", "id", std::string(250, 'n'), "windows", {}, {});
  EXPECT_TRUE(ok);  // "name=" and 250 bytes: 255
  const auto s = register_computer_service("mw-1", "id", std::string(251, 'n'), "windows", {}, {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, DiscoveryError::Kind::Mdns);
  EXPECT_TRUE(s.error().text().starts_with("mDNS error: "));

  for (std::string_view bad : {"=v", "k\x01=v"}) EXPECT_FALSE(mdns::check_txt_entry(bad));
  EXPECT_TRUE(mdns::check_txt_entry("flag"));
}

// ---- on a network: only inside a namespace of our own ----------------------------------------

constexpr const char* kNetnsVariable = "MW_MDNS_TEST_NETNS";

// Runs the current test again in a fresh network namespace whose only interface is loopback,
// with multicast routed there, so nothing is ever sent on the machine's network.
void rerun_in_loopback_namespace() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::array<char, 4096> exe{};
  const auto n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  ASSERT_GT(n, 0);
  const char* script =
      "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo "
      "&& exec \"$0\" \"$@\"";
  auto run = [&](const char* flags, bool probe_only) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv(kNetnsVariable, "1", 1);
      if (probe_only)
        ::execlp("unshare", "unshare", flags, "true", static_cast<char*>(nullptr));
      else
        ::execlp("unshare", "unshare", flags, "sh", "-c", script, exe.data(), filter.c_str(),
                 static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  };
  for (const char* flags : {"-n", "-rn"}) {
    if (run(flags, true) != 0) continue;
    EXPECT_EQ(run(flags, false), 0) << "the test failed inside its network namespace";
    return;
  }
  GTEST_SKIP() << "cannot create a network namespace here";
}

#define MW_ONLY_IN_LOOPBACK_NAMESPACE()      \
  if (std::getenv(kNetnsVariable) == nullptr) { \
    rerun_in_loopback_namespace();           \
    return;                                  \
  }

// Waits for a value from `next` while moving the simulated clock, so announcement and goodbye
// delays pass at once.
template <class T, class Next>
std::optional<T> wait_for(testing::ScopedClock& clock, Next next) {
  for (int i = 0; i < 3000; ++i) {
    if (auto v = next()) return v;
    clock.advance(50ms);
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

std::optional<ResponderEvent> next_event(testing::ScopedClock& clock, Receiver<ResponderEvent>& rx,
                                         Kind kind) {
  return wait_for<ResponderEvent>(clock, [&]() -> std::optional<ResponderEvent> {
    while (auto e = rx.try_recv())
      if (e->kind == kind) return *e;
    return std::nullopt;
  });
}

TEST(MdnsOnLoopback, BrowseFindsAPhoneAndLosesItOnGoodbye) {
  MW_ONLY_IN_LOOPBACK_NAMESPACE();
  testing::ScopedClock clock;
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });

  auto phone = mdns::Responder::start();
  ASSERT_TRUE(phone) << phone.error().text();
  mdns::ServiceDescription s{.service_type = std::string(kPhoneServiceType),
                             .instance = "Pixel 8",
                             .host_name = "pixel-8.local.",
                             .addresses = {v4("192.0.2.40")},
                             .port = 8765,
                             .txt = {"v=1"}};
  ASSERT_TRUE((*phone)->register_service(s));

  auto rx = start_phone_browse(io.get_executor(), kPhoneServiceType);
  ASSERT_TRUE(rx) << rx.error().text();
  auto next_browse = [&] {
    return wait_for<BrowseEvent>(clock, [&]() -> std::optional<BrowseEvent> {
      if (auto e = rx->try_recv()) return std::move(*e);
      return std::nullopt;
    });
  };
  const std::string full = "Pixel 8._myrtlewave._tcp.local.";
  const auto found = next_browse();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, BrowseEvent(BrowseFound{{full, "Pixel 8", "192.0.2.40", 8765}}));

  phone->reset();  // withdraws the service with goodbye records
  std::optional<BrowseEvent> lost;
  while ((lost = next_browse()) && std::holds_alternative<BrowseFound>(*lost)) {
  }
  ASSERT_TRUE(lost);
  EXPECT_EQ(*lost, BrowseEvent(BrowseLost{full}));

  work.reset();
  io.stop();
  runner.join();
}

TEST(MdnsOnLoopback, AdvertisedComputerAnswersAndIsWithdrawn) {
  MW_ONLY_IN_LOOPBACK_NAMESPACE();
  testing::ScopedClock clock;

  const auto refused = advertise_computer("mw-1", "id", std::string(251, 'n'), "windows");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DiscoveryError::Kind::Mdns);

  auto handle = advertise_computer("mw-1234abcd", "1234abcd-5678", "Office PC", "windows");
  ASSERT_TRUE(handle) << handle.error().text();
  EXPECT_EQ(handle->full_name, "mw-1234abcd._myrtlewave-computer._tcp.local.");
  for (int i = 0; i < 40; ++i) {  // past probing, after which the responder answers
    clock.advance(50ms);
    std::this_thread::sleep_for(1ms);
  }

  // A plain DNS client asking by unicast gets an answer of its own, with short lifetimes.
  asio::io_context io;
  asio::ip::udp::socket client(io, asio::ip::udp::endpoint(v4("127.0.0.1"), 0));
  mdns::DnsMessage query;
  query.id = 0x4242;
  query.questions.push_back({*mdns::DnsName::parse(handle->full_name), mdns::rr_type::ANY});
  client.send_to(asio::buffer(*mdns::encode_message(query)),
                 asio::ip::udp::endpoint(v4("127.0.0.1"), mdns::kMdnsPort));
  client.non_blocking(true);
  std::array<std::uint8_t, mdns::kMaxMessageSize> buffer{};
  const auto reply = wait_for<mdns::DnsMessage>(clock, [&]() -> std::optional<mdns::DnsMessage> {
    boost::system::error_code ec;
    const auto n = client.receive(asio::buffer(buffer), 0, ec);
    if (ec) return std::nullopt;
    auto m = mdns::decode_message(std::span(buffer.data(), n));
    return m ? std::optional(*m) : std::nullopt;
  });
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, 0x4242);
  bool saw_srv = false, saw_txt = false;
  for (const auto& rr : reply->answers) {
    EXPECT_LE(rr.ttl, 10u);
    if (const auto* srv = std::get_if<mdns::Srv>(&rr.data)) {
      saw_srv = true;
      EXPECT_EQ(srv->port, 8766);
      EXPECT_EQ(srv->target.text(), "mw-1234abcd.local.");
    }
    if (const auto* txt = std::get_if<mdns::Txt>(&rr.data)) {
      saw_txt = true;
      EXPECT_EQ(std::set<std::string>(txt->entries.begin(), txt->entries.end()),
                (std::set<std::string>{"id=1234abcd-5678", "name=Office PC", "platform=windows",
                                       "port=8766"}));
    }
  }
  EXPECT_TRUE(saw_srv && saw_txt);

  // Another responder browsing the computer type finds it, resolved without an address (this
  // namespace has no usable adapter), and sees it go when the handle is released.
  auto browser = mdns::Responder::start();
  ASSERT_TRUE(browser) << browser.error().text();
  auto events = (*browser)->browse(kComputerServiceType);
  ASSERT_TRUE(events);
  const auto resolved = next_event(clock, *events, Kind::ServiceResolved);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->full_name, handle->full_name);
  EXPECT_EQ(resolved->port, 8766);
  EXPECT_TRUE(resolved->addresses.empty());

  handle->responder.reset();
  const auto removed = next_event(clock, *events, Kind::ServiceRemoved);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->full_name, handle->full_name);

  (*browser)->stop();
  EXPECT_TRUE(next_event(clock, *events, Kind::SearchStopped));
  EXPECT_EQ(events->try_recv().error(), RecvStatus::Closed);
}

}  // namespace
}  // namespace mw::discovery
