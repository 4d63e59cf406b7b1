// Registration with the rendezvous service against the stand-in service on loopback.
#include "mw/net/rendezvous.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include <boost/asio/ip/address_v6.hpp>

#include "mw/rendezvous_sim/running_sim.hpp"
#include "mw/win/testing.hpp"

namespace mw::net {
namespace {

using namespace std::chrono_literals;
using rendezvous_sim::RunningSim;
using rendezvous_sim::SimOptions;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace wt = mw::win::testing;

// 100 ns units from 1601 to 2001-01-01T00:00:00Z.
constexpr std::uint64_t kFileTime2001 = (978307200ull + 11644473600ull) * 10'000'000ull;
constexpr std::uint64_t kOneDay = 86400ull * 10'000'000ull;

// Lines a worker prints, collected across threads.
struct Lines {
  std::mutex mutex;
  std::vector<std::string> all;
  LineSink sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex);
      all.emplace_back(line);
    };
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return all;
  }
};

std::shared_ptr<RegisterWorker> worker_for(std::string base_url, std::vector<RendezvousCandidate> candidates = {}) {
  return new_register_worker("pc-1", "Desk", "windows", "s3cret", std::move(base_url),
                             [candidates] { return candidates; });
}

TEST(RendezvousBody, BytesInWireOrder) {
  RegisterBody body{"pc-1", "Bob's \"PC\"\n", "windows", {}, 0.0, "s3cret"};
  EXPECT_EQ(encode_register_body(body),
            R"({"pcId":"pc-1","name":"Bob's \"PC\"\n","platform":"windows","candidates":[],"ts":0.0,"secret":"s3cret"})");

  body.name = "Desk";
  body.ts = 86400.0;
  body.candidates = {{"direct", "2001:db8::1", 8766, {}}, {"direct", "203.0.113.7", 40123, "t"}};
  EXPECT_EQ(encode_register_body(body),
            R"({"pcId":"pc-1","name":"Desk","platform":"windows","candidates":[{"kind":"direct","host":"2001:db8::1","port":8766},)"
            R"({"kind":"direct","host":"203.0.113.7","port":40123,"token":"t"}],"ts":86400.0,"secret":"s3cret"})");
  body.ts = 787000000.5;
  EXPECT_THAT(encode_register_body(body), HasSubstr(R"("ts":787000000.5,)"));
  EXPECT_EQ(encode_offline_body("pc-1", "s\"x"), R"({"pcId":"pc-1","secret":"s\"x"})");
}

TEST(RendezvousBody, TimeCountsFrom2001AndNeverBefore1970) {
  EXPECT_EQ(rendezvous_ts(kFileTime2001), 0.0);
  EXPECT_EQ(rendezvous_ts(kFileTime2001 + kOneDay), 86400.0);
  EXPECT_EQ(rendezvous_ts(kFileTime2001 + kOneDay + 5'000'000), 86400.5);
  EXPECT_EQ(rendezvous_ts(kFileTime2001 - kOneDay), -86400.0);
  EXPECT_EQ(rendezvous_ts(116444736000000000ull - 1), 0.0);  // just before 1970
  EXPECT_EQ(rendezvous_ts(0), 0.0);

  wt::SimulatedMachine machine;
  wt::use_virtual_clock(kFileTime2001 + kOneDay);
  const RegisterBody body = build_register_body(*worker_for("http://x"));
  EXPECT_EQ(body.ts, 86400.0);
  EXPECT_THAT(encode_register_body(body), HasSubstr(R"("candidates":[],"ts":86400.0,)"));
}

TEST(RendezvousUrl, EnvironmentAndTrailingSlashes) {
  wt::SimulatedMachine machine;
  wt::set_environment_override("MYRTLEWAVE_RENDEZVOUS_URL", std::nullopt);
  EXPECT_EQ(rendezvous_base_url(), kDefaultRendezvousUrl);
  wt::set_environment_override("MYRTLEWAVE_RENDEZVOUS_URL", "");
  EXPECT_EQ(rendezvous_base_url(), kDefaultRendezvousUrl);
  wt::set_environment_override("MYRTLEWAVE_RENDEZVOUS_URL", "\xff\xfe");
  EXPECT_EQ(rendezvous_base_url(), kDefaultRendezvousUrl);
  wt::set_environment_override("MYRTLEWAVE_RENDEZVOUS_URL", " http://127.0.0.1:9/r ");
  EXPECT_EQ(rendezvous_base_url(), " http://127.0.0.1:9/r ");  // not trimmed

  EXPECT_EQ(rendezvous_url("http://127.0.0.1:9/base///", "/register"), "http://127.0.0.1:9/base/register");
  EXPECT_EQ(rendezvous_url("http://127.0.0.1:9/base", "/offline"), "http://127.0.0.1:9/base/offline");
  EXPECT_TRUE(kDefaultRendezvousUrl.starts_with("https://"));
  EXPECT_TRUE(kDefaultRendezvousUrl.ends_with("/myrtlewave/rendezvous"));
}

win::IpAdapterAddresses adapter(std::u16string description, win::DWORD type, std::vector<const char*> v6) {
  win::IpAdapterAddresses a;
  a.description = std::move(description);
  a.if_type = type;
  for (const char* text : v6) {
    win::UnicastAddress u;
    u.address.family = win::AddressFamily::Inet6;
    u.address.bytes = boost::asio::ip::make_address_v6(text).to_bytes();
    a.unicast.push_back(u);
  }
  return a;
}

TEST(RendezvousCandidates, GlobalIpv6OfRealAdaptersThenTheMapping) {
  const std::vector<win::IpAdapterAddresses> adapters = {
      adapter(u"Ethernet", win::if_type_ethernet_csmacd, {"fe80::1", "2001:db8::1", "fd00::1", "ff02::1"}),
      adapter(u"Wi-Fi", win::if_type_ieee80211, {"2001:db8::1", "2a00:0:0::7"}),
      adapter(u"WireGuard Tunnel", win::if_type_ethernet_csmacd, {"2001:db8:9::1"}),
      adapter(u"Loopback", win::if_type_software_loopback, {"::1"}),
  };
  EXPECT_THAT(candidate_addresses(adapters, std::nullopt),
              ElementsAre(RendezvousCandidate{"direct", "2001:db8::1", 8766, {}},
                          RendezvousCandidate{"direct", "2a00::7", 8766, {}}));
  const auto with_mapping = candidate_addresses(adapters, MappedKnockPort{"203.0.113.7", 40123});
  ASSERT_EQ(with_mapping.size(), 3u);
  EXPECT_EQ(with_mapping.back(), (RendezvousCandidate{"direct", "203.0.113.7", 40123, {}}));
  EXPECT_THAT(candidate_addresses({}, std::nullopt), IsEmpty());

  RegisterBody body{"pc-1", "Desk", "windows", with_mapping, 1.0, "s"};
  EXPECT_THAT(encode_register_body(body), ::testing::Not(HasSubstr("token")));
}

// What one registration round prints for each answer of the service.
TEST(RendezvousRegister, StatusesAndTransportErrors) {
  struct Case {
    unsigned status;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {200, {"[rendezvous] registered 2 candidate(s) for pc-1 (HTTP 200)"}},
      {204, {"[rendezvous] registered 2 candidate(s) for pc-1 (HTTP 204)"}},
      {302, {"[rendezvous] registered 2 candidate(s) for pc-1 (HTTP 302)"}},
      {404,
       {"[rendezvous] register failed for pc-1: status 404",
        "[rendezvous]     remote access will be unavailable until this succeeds"}},
      {409,
       {"[rendezvous] register failed for pc-1: status 409",
        "[rendezvous]     remote access will be unavailable until this succeeds"}},
  };
  const std::vector<RendezvousCandidate> two = {{"direct", "2001:db8::1", 8766, {}}, {"direct", "203.0.113.7", 1, {}}};
  for (const auto& c : cases) {
    SimOptions options;
    options.status["/register"] = c.status;
    RunningSim sim(options);
    auto worker = worker_for(sim.base_url("/rv//"), two);
    Lines lines;
    worker->out = lines.sink();
    worker->timings.wait_step = 10ms;
    std::thread loop([&] { run_register_loop(worker); });
    ASSERT_TRUE(sim.wait_line("/register")) << c.status;
    worker->stop->store(true);
    loop.join();
    auto printed = lines.get();
    printed.resize(std::min(printed.size(), c.lines.size()));
    EXPECT_EQ(printed, c.lines) << c.status;
    EXPECT_TRUE(sim.wait_line(R"(http POST "/rv/register" pcId=pc-1 candidates=[{"kind":"direct","host":"2001:db8::1",)"))
        << ::testing::PrintToString(sim.lines());
  }

  // Nothing listens: the HTTP client's own words.
  auto worker = worker_for("http://127.0.0.1:1/x");
  const auto result = register_with_rendezvous(*worker);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), HasSubstr("127.0.0.1"));
  EXPECT_THAT(deregister_from_rendezvous(*worker).error(), HasSubstr("127.0.0.1"));
}

TEST(RendezvousRegister, OfflineCarriesIdAndSecretAndAnswersWithItsStatus) {
  SimOptions options;
  options.status["/offline"] = 202;
  RunningSim sim(options);
  auto worker = worker_for(sim.base_url());
  EXPECT_EQ(deregister_from_rendezvous(*worker), 202);
  EXPECT_TRUE(sim.wait_line(R"(http POST "/myrtlewave/rendezvous/offline" pcId=pc-1 -> 202)"));
  for (const auto& line : sim.lines()) EXPECT_THAT(line, ::testing::Not(HasSubstr("s3cret")));
}

TEST(RendezvousRegister, ASilentServiceHoldsARequestOnlyUntilItsLimit) {
  SimOptions options;
  options.http_fault = rendezvous_sim::HttpFault::Silent;
  RunningSim sim(options);
  auto worker = worker_for(sim.base_url());
  worker->timings.request_limit = 300ms;
  const auto start = std::chrono::steady_clock::now();
  const auto result = deregister_from_rendezvous(*worker);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), HasSubstr("timed out"));
  EXPECT_LT(took, 3s);
}

TEST(RendezvousRegister, RefreshesWithoutBackOffAndStopsWithinOneWaitStep) {
  RunningSim sim;
  auto worker = worker_for(sim.base_url());
  Lines lines;
  worker->out = lines.sink();
  worker->timings.wait_step = 5ms;
  worker->timings.wait_steps = 2;
  std::thread loop([&] { run_register_loop(worker); });
  ASSERT_TRUE(sim.wait_line("/register", 2));  // a third round came
  worker->stop->store(true);
  loop.join();

  // Mid-wait: the 30 s pause ends at the next 250 ms step.
  auto waiting = worker_for(sim.base_url());
  waiting->out = lines.sink();
  std::thread second([&] { run_register_loop(waiting); });
  const auto before = sim.lines().size();
  ASSERT_TRUE(sim.wait_line("/register", before));
  std::this_thread::sleep_for(100ms);
  const auto start = std::chrono::steady_clock::now();
  waiting->stop->store(true);
  second.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 600ms);
}

}  // namespace
}  // namespace mw::net
