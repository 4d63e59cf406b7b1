#include "mw/discovery/mdns_cache.hpp"

#include <gtest/gtest.h>

namespace mw::discovery::mdns {
namespace {

using namespace std::chrono_literals;

ResourceRecord a_record(std::string_view owner, std::uint8_t last, std::uint32_t ttl,
                        bool flush = false) {
  ResourceRecord rr;
  rr.name = *DnsName::parse(owner);
  rr.type = rr_type::A;
  rr.ttl = ttl;
  rr.cache_flush = flush;
  rr.data = Ipv4Bytes{192, 168, 1, last};
  return rr;
}

const Clock::time_point t0{};

std::size_t found(const RecordCache& c, std::string_view owner, Clock::time_point at) {
  return c.find(*DnsName::parse(owner), rr_type::A, at).size();
}

TEST(RecordCache, RecordsLiveForTheirTtlAndRefreshesExtendThem) {
  RecordCache c;
  c.insert(a_record("phone.local.", 1, 120), t0);
  EXPECT_EQ(found(c, "PHONE.local.", t0 + 119s), 1u);
  c.insert(a_record("phone.local.", 1, 120), t0 + 100s);
  EXPECT_TRUE(c.expire(t0 + 200s).empty());
  EXPECT_EQ(RecordCache::remaining_ttl(*c.find(*DnsName::parse("phone.local."), rr_type::A, t0 + 200s)[0], t0 + 200s), 20u);
  EXPECT_EQ(c.expire(t0 + 220s).size(), 1u);
  EXPECT_EQ(c.size(), 0u);
}

TEST(RecordCache, GoodbyeLeavesOneSecond) {
  RecordCache c;
  c.insert(a_record("phone.local.", 1, 4500), t0);
  c.insert(a_record("phone.local.", 1, 0), t0 + 10s);
  EXPECT_EQ(found(c, "phone.local.", t0 + 10s + 900ms), 1u);
  EXPECT_EQ(found(c, "phone.local.", t0 + 11s), 0u);
  c.insert(a_record("other.local.", 1, 0), t0);  // goodbye for a record never seen
  EXPECT_EQ(c.size(), 1u);
}

TEST(RecordCache, CacheFlushRetiresOlderRecordsOfTheSameSet) {
  RecordCache c;
  c.insert(a_record("phone.local.", 1, 120), t0);
  c.insert(a_record("phone.local.", 2, 120, true), t0 + 5s);
  // Two records of one announcement must both survive each other's flush bit.
  c.insert(a_record("phone.local.", 3, 120, true), t0 + 5s + 10ms);
  EXPECT_EQ(found(c, "phone.local.", t0 + 5s + 500ms), 3u);
  EXPECT_EQ(found(c, "phone.local.", t0 + 6s + 1ms), 2u);
}

TEST(RecordCache, IsBoundedAndEvictsTheSoonestToExpire) {
  RecordCache c(2);
  c.insert(a_record("a.local.", 1, 100), t0);
  c.insert(a_record("b.local.", 1, 10), t0);
  c.insert(a_record("c.local.", 1, 100), t0);
  EXPECT_EQ(c.size(), 2u);
  EXPECT_EQ(found(c, "b.local.", t0), 0u);
  EXPECT_EQ(found(c, "a.local.", t0), 1u);
}

}  // namespace
}  // namespace mw::discovery::mdns
