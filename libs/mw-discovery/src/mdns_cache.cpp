#include "mw/discovery/mdns_cache.hpp"

#include <algorithm>
#include <chrono>

namespace mw::discovery::mdns {

using std::chrono::seconds;

void RecordCache::insert(const ResourceRecord& record, Clock::time_point now) {
  if (record.cache_flush) {
    const auto name_key = record.name.key();
    for (auto& [key, e] : entries_) {
      if (e.record.type == record.type && e.record.rr_class == record.rr_class &&
          e.record.name.key() == name_key && now - e.received > seconds(1) &&
          !e.record.same_record(record))
        e.expires = std::min(e.expires, now + seconds(1));
    }
  }
  auto key = record.key();
  const auto expires = now + (record.ttl == 0 ? seconds(1) : seconds(record.ttl));
  if (auto it = entries_.find(key); it != entries_.end()) {
    if (record.ttl == 0) {
      it->second.expires = std::min(it->second.expires, expires);
    } else {
      it->second = Entry{record, now, expires};
    }
    return;
  }
  if (record.ttl == 0) return;  // a goodbye for a record we never had
  if (entries_.size() >= max_entries_ && !entries_.empty()) {
    auto soonest = std::min_element(entries_.begin(), entries_.end(), [](auto& a, auto& b) {
      return a.second.expires < b.second.expires;
    });
    entries_.erase(soonest);
  }
  if (max_entries_ == 0) return;
  entries_.emplace(std::move(key), Entry{record, now, expires});
}

std::vector<ResourceRecord> RecordCache::expire(Clock::time_point now) {
  std::vector<ResourceRecord> gone;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.expires <= now) {
      gone.push_back(std::move(it->second.record));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return gone;
}

std::vector<const RecordCache::Entry*> RecordCache::find(const DnsName& name, std::uint16_t type,
                                                         Clock::time_point now) const {
  std::vector<const Entry*> out;
  for (const auto& [key, e] : entries_) {
    if (e.expires <= now) continue;
    if (type != rr_type::ANY && e.record.type != type) continue;
    if (e.record.name.equals(name)) out.push_back(&e);
  }
  return out;
}

std::uint32_t RecordCache::remaining_ttl(const Entry& entry, Clock::time_point now) {
  if (entry.expires <= now) return 0;
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<seconds>(entry.expires - now).count());
}

}  // namespace mw::discovery::mdns
