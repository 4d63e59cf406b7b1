// The browser's cache of records heard on the network (RFC 6762 sections 10.1 and 10.2).
// Pure: every operation takes the current time, so tests drive expiry without waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mw/base/clock.hpp"
#include "mw/discovery/mdns_message.hpp"

namespace mw::discovery::mdns {

class RecordCache {
 public:
  struct Entry {
    ResourceRecord record;  // ttl as received
    Clock::time_point received;
    Clock::time_point expires;
  };

  // Outside input fills the cache, so it is bounded: when full, the entry closest to expiry
  // makes room.
  explicit RecordCache(std::size_t max_entries = 4096) : max_entries_(max_entries) {}

  // Adds or refreshes a record received at `now`. A TTL of 0 (goodbye) leaves the record one
  // more second; a record with the cache-flush bit gives the other records of its name, type
  // and class that are more than a second old one second to live.
  void insert(const ResourceRecord& record, Clock::time_point now);

  // Removes and returns every record whose lifetime has ended by `now`.
  std::vector<ResourceRecord> expire(Clock::time_point now);

  // Unexpired records of `name` (case ignored) and `type` (ANY matches every type).
  std::vector<const Entry*> find(const DnsName& name, std::uint16_t type,
                                 Clock::time_point now) const;

  // Whole seconds a record has left at `now` (0 when expired or unknown).
  static std::uint32_t remaining_ttl(const Entry& entry, Clock::time_point now);

  std::size_t size() const { return entries_.size(); }

 private:
  std::size_t max_entries_;
  std::map<std::string, Entry> entries_;
};

}  // namespace mw::discovery::mdns
