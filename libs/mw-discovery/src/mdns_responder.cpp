#include "mw/discovery/mdns_responder.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "mw/discovery/adapters.hpp"
#include "mw/discovery/mdns_cache.hpp"

namespace mw::discovery::mdns {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using namespace std::chrono_literals;

const asio::ip::address_v4 kGroup = asio::ip::make_address_v4("224.0.0.251");
constexpr int kProbes = 3;
constexpr int kAnnouncements = 2;
constexpr auto kProbeInterval = 250ms;
constexpr auto kAnnounceInterval = 1s;
constexpr auto kFirstQueryInterval = 1s;
constexpr auto kMaxQueryInterval = std::chrono::duration_cast<Clock::duration>(60min);
constexpr int kResolveQueries = 3;
constexpr std::uint32_t kLegacyTtlCap = 10;  // RFC 6762 section 6.7

std::expected<DnsName, std::string> parse_service_type(std::string_view text) {
  auto type = DnsName::parse(text);
  if (!type) return std::unexpected(type.error());
  const auto& l = type->labels;
  if (l.size() < 3 || l[0].size() < 2 || l[0][0] != '_' || (l[1] != "_tcp" && l[1] != "_udp"))
    return std::unexpected(fmt::format("bad service type {}", std::string(text)));
  return type;
}

ResourceRecord make_record(DnsName name, std::uint16_t type, bool unique, std::uint32_t ttl,
                           RecordData data) {
  ResourceRecord rr;
  rr.name = std::move(name);
  rr.type = type;
  rr.cache_flush = unique;
  rr.ttl = ttl;
  rr.data = std::move(data);
  return rr;
}

void add_unique(std::vector<ResourceRecord>& to, const ResourceRecord& rr,
                const std::vector<ResourceRecord>& also_not_in) {
  auto same = [&](const ResourceRecord& o) { return o.same_record(rr); };
  if (std::none_of(to.begin(), to.end(), same) &&
      std::none_of(also_not_in.begin(), also_not_in.end(), same))
    to.push_back(rr);
}

}  // namespace

// ---- descriptions ----------------------------------------------------------------------------

std::string ServiceDescription::full_name() const {
  std::string out;
  for (char c : instance) {
    if (c == '.' || c == '\\') out += '\\';
    out += c;
  }
  return out + "." + service_type;
}

std::expected<void, std::string> check_txt_entry(std::string_view entry) {
  if (entry.size() > 255)
    return std::unexpected(fmt::format("TXT entry of {} bytes exceeds 255 bytes", entry.size()));
  const auto key = entry.substr(0, entry.find('='));
  if (key.empty()) return std::unexpected("TXT entry without a key");
  for (char c : key)
    if (c < 0x20 || c > 0x7E) return std::unexpected("TXT key is not printable ASCII");
  return {};
}

std::expected<std::vector<ResourceRecord>, std::string> service_records(
    const ServiceDescription& s, std::size_t service_name_limit, bool goodbye) {
  auto type = parse_service_type(s.service_type);
  if (!type) return std::unexpected(type.error());
  const std::size_t name_length = type->labels[0].size() - 1;
  if (name_length > service_name_limit)
    return std::unexpected(fmt::format("service name of {} characters exceeds the limit of {}",
                                       name_length, service_name_limit));
  if (s.instance.empty() || s.instance.size() > 63)
    return std::unexpected("instance name must have 1 to 63 bytes");
  DnsName instance{{s.instance}};
  instance.labels.insert(instance.labels.end(), type->labels.begin(), type->labels.end());
  if (instance.text().size() > 255) return std::unexpected("service name too long");
  auto host = DnsName::parse(s.host_name);
  if (!host) return std::unexpected(fmt::format("bad host name: {}", host.error()));
  for (const auto& e : s.txt)
    if (auto ok = check_txt_entry(e); !ok) return std::unexpected(ok.error());

  const std::uint32_t other = goodbye ? 0 : s.other_ttl;
  const std::uint32_t host_ttl = goodbye ? 0 : s.host_ttl;
  DnsName enumeration{{"_services", "_dns-sd", "_udp"}};
  enumeration.labels.push_back(type->labels.back());

  std::vector<ResourceRecord> out;
  out.push_back(make_record(*type, rr_type::PTR, false, other, instance));
  out.push_back(make_record(enumeration, rr_type::PTR, false, other, *type));
  out.push_back(make_record(instance, rr_type::SRV, true, other, Srv{0, 0, s.port, *host}));
  out.push_back(make_record(instance, rr_type::TXT, true, other, Txt{s.txt}));
  for (const auto& a : s.addresses)
    out.push_back(make_record(*host, rr_type::A, true, host_ttl, a.to_bytes()));
  return out;
}

// ---- responder -------------------------------------------------------------------------------

struct Responder::Impl {
  struct Registered {
    DnsName instance;
    std::vector<ResourceRecord> records;
    std::vector<ResourceRecord> goodbye;
    int probes_sent = 0;
    int announcements_sent = 0;
    Clock::time_point next_send;
  };
  struct Instance {
    DnsName name;
    std::string full_name;
    std::optional<std::pair<std::uint16_t, std::vector<asio::ip::address>>> reported;
    std::optional<Clock::time_point> srv_seen;
    bool address_query_sent = false;
    Clock::time_point last_query{};
    int queries = 0;
    Clock::time_point ptr_received{};
    int refresh_stage = 0;
  };
  struct Browse {
    DnsName type;
    std::string type_text;
    Sender<ResponderEvent> events;
    Clock::time_point next_query;
    Clock::duration interval = kFirstQueryInterval;
    std::map<std::string, Instance> instances;
  };

  explicit Impl(ResponderOptions o) : options(std::move(o)) {}

  ResponderOptions options;
  asio::io_context io;
  udp::socket socket{io};
  Timer timer{io};
  std::vector<asio::ip::address_v4> send_interfaces;  // empty: the system's multicast route
  std::thread thread;

  std::mutex mutex;  // guards everything below; never held while waiting
  bool stopped = false;
  bool shut_down = false;
  std::size_t name_limit = kDefaultServiceNameLimit;
  std::vector<Registered> services;
  std::vector<Browse> browses;
  RecordCache cache;

  std::array<std::uint8_t, kMaxMessageSize> buffer{};
  udp::endpoint sender;

  std::expected<void, std::string> open();
  void receive();
  void schedule_tick();
  void tick(Clock::time_point now);
  void on_message(const DnsMessage& m, const udp::endpoint& from, Clock::time_point now);
  void answer_query(const DnsMessage& m, const udp::endpoint& from);
  void update_browse(Browse& b, Clock::time_point now);
  void send(const DnsMessage& m, const std::optional<udp::endpoint>& to = std::nullopt);
  void send_query(std::vector<Question> questions, std::vector<ResourceRecord> known = {});
  void shutdown_locked();
};

std::expected<void, std::string> Responder::Impl::open() {
  boost::system::error_code ec;
  socket.open(udp::v4(), ec);
  if (ec) return std::unexpected(fmt::format("cannot open socket: {}", ec.message()));
  // Other responders on this machine listen on the same port.
  socket.set_option(udp::socket::reuse_address(true), ec);
#ifdef SO_REUSEPORT
  // Here the address alone is not enough to share the port; Windows has no such option and
  // shares it with the address.
  socket.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true), ec);
#endif
  socket.bind(udp::endpoint(asio::ip::address_v4::any(), options.port), ec);
  if (ec)
    return std::unexpected(fmt::format("cannot bind port {}: {}", options.port, ec.message()));
  socket.set_option(asio::ip::multicast::enable_loopback(true), ec);
  socket.set_option(asio::ip::multicast::hops(255), ec);

  auto interfaces = options.interfaces;
  if (interfaces.empty()) interfaces = usable_ipv4_addresses();
  std::string last_error = "no interface";
  if (interfaces.empty()) {
    socket.set_option(asio::ip::multicast::join_group(kGroup), ec);
    if (ec)
      return std::unexpected(fmt::format("cannot join the multicast group: {}", ec.message()));
    return {};
  }
  for (const auto& a : interfaces) {
    socket.set_option(asio::ip::multicast::join_group(kGroup, a), ec);
    if (ec) {
      last_error = fmt::format("{}: {}", a.to_string(), ec.message());
      continue;
    }
    if (std::find(send_interfaces.begin(), send_interfaces.end(), a) == send_interfaces.end())
      send_interfaces.push_back(a);
  }
  if (send_interfaces.empty())
    return std::unexpected(fmt::format("cannot join the multicast group ({})", last_error));
  return {};
}

void Responder::Impl::receive() {
  socket.async_receive_from(
      asio::buffer(buffer), sender, [this](boost::system::error_code ec, std::size_t n) {
        if (ec == asio::error::operation_aborted) return;
        std::lock_guard lock(mutex);
        if (shut_down) return;
        if (ec) {
          // The socket is unusable: end every browse so that its owner starts afresh.
          shutdown_locked();
          return;
        }
        const auto now = Clock::now();
        if (auto m = decode_message(std::span(buffer.data(), n))) on_message(*m, sender, now);
        receive();
      });
}

void Responder::Impl::schedule_tick() {
  timer.expires_after(options.tick);
  timer.async_wait([this](boost::system::error_code ec) {
    if (ec) return;
    std::lock_guard lock(mutex);
    if (shut_down) return;
    tick(Clock::now());
    schedule_tick();
  });
}

void Responder::Impl::send(const DnsMessage& m, const std::optional<udp::endpoint>& to) {
  auto bytes = encode_message(m);
  if (!bytes) return;
  boost::system::error_code ec;
  if (to) {
    socket.send_to(asio::buffer(*bytes), *to, 0, ec);
    return;
  }
  const udp::endpoint group(kGroup, options.port);
  if (send_interfaces.empty()) {
    socket.send_to(asio::buffer(*bytes), group, 0, ec);
    return;
  }
  for (const auto& a : send_interfaces) {
    socket.set_option(asio::ip::multicast::outbound_interface(a), ec);
    if (!ec) socket.send_to(asio::buffer(*bytes), group, 0, ec);
  }
}

void Responder::Impl::send_query(std::vector<Question> questions,
                                 std::vector<ResourceRecord> known) {
  DnsMessage m;
  m.questions = std::move(questions);
  m.answers = std::move(known);
  send(m);
}

void Responder::Impl::tick(Clock::time_point now) {
  for (auto& s : services) {
    if (now < s.next_send) continue;
    if (s.probes_sent < kProbes) {
      // Probing is minimal: we ask for our names so that others see the claim, but a
      // conflicting answer does not rename us.
      DnsMessage probe;
      for (const auto& rr : s.records) {
        if (!rr.cache_flush) continue;
        const bool asked = std::any_of(probe.questions.begin(), probe.questions.end(),
                                       [&](const Question& q) { return q.name.equals(rr.name); });
        if (!asked) probe.questions.push_back({rr.name, rr_type::ANY, kClassIn, true});
        probe.authorities.push_back(rr);
      }
      send(probe);
      ++s.probes_sent;
      s.next_send = now + kProbeInterval;
    } else if (s.announcements_sent < kAnnouncements) {
      DnsMessage announce;
      announce.flags = kResponseFlags;
      announce.answers = s.records;
      send(announce);
      ++s.announcements_sent;
      s.next_send = now + kAnnounceInterval;
    }
  }

  cache.expire(now);
  for (auto& b : browses) {
    if (now >= b.next_query) {
      std::vector<ResourceRecord> known;  // known-answer suppression, RFC 6762 section 7.1
      for (const auto* e : cache.find(b.type, rr_type::PTR, now)) {
        if (RecordCache::remaining_ttl(*e, now) * 2 > e->record.ttl) {
          known.push_back(e->record);
          known.back().ttl = RecordCache::remaining_ttl(*e, now);
        }
      }
      send_query({{b.type, rr_type::PTR, kClassIn, false}}, std::move(known));
      b.next_query = now + b.interval;
      b.interval = std::min<Clock::duration>(b.interval * 2, kMaxQueryInterval);
    }
    update_browse(b, now);
  }
}

void Responder::Impl::update_browse(Browse& b, Clock::time_point now) {
  std::map<std::string, bool> seen;
  bool refresh = false;
  for (const auto* e : cache.find(b.type, rr_type::PTR, now)) {
    const auto* target = std::get_if<DnsName>(&e->record.data);
    if (!target) continue;
    const auto key = target->key();
    seen[key] = true;
    auto [it, added] = b.instances.try_emplace(key);
    Instance& in = it->second;
    if (added) {
      in.name = *target;
      in.full_name = target->text();
      b.events.send({ResponderEvent::Kind::ServiceFound, b.type_text, in.full_name, 0, {}});
    }
    if (in.ptr_received != e->received) {
      in.ptr_received = e->received;
      in.refresh_stage = 0;
    }
    // Ask again at 80 % and 90 % of the lifetime so a live service never lapses (section 5.2).
    const auto life = e->expires - e->received;
    const auto age = now - e->received;
    if (in.refresh_stage < 2 && age * 10 >= life * (8 + in.refresh_stage)) {
      ++in.refresh_stage;
      refresh = true;
    }

    const auto srvs = cache.find(in.name, rr_type::SRV, now);
    if (srvs.empty()) {
      in.srv_seen.reset();
      if (in.queries < kResolveQueries && now - in.last_query >= 1s) {
        ++in.queries;
        in.last_query = now;
        send_query({{in.name, rr_type::SRV, kClassIn, false}, {in.name, rr_type::TXT, kClassIn, false}});
      }
      continue;
    }
    const auto& srv = std::get<Srv>(srvs.front()->record.data);
    if (!in.srv_seen) in.srv_seen = now;
    std::vector<asio::ip::address> addresses;
    for (const auto* a : cache.find(srv.target, rr_type::A, now))
      if (const auto* v4 = std::get_if<Ipv4Bytes>(&a->record.data))
        addresses.push_back(asio::ip::address_v4(*v4));
    for (const auto* a : cache.find(srv.target, rr_type::AAAA, now))
      if (const auto* v6 = std::get_if<Ipv6Bytes>(&a->record.data))
        addresses.push_back(asio::ip::address_v6(*v6));
    if (addresses.empty()) {
      if (!in.address_query_sent) {
        in.address_query_sent = true;
        send_query({{srv.target, rr_type::A, kClassIn, false},
                    {srv.target, rr_type::AAAA, kClassIn, false}});
      }
      if (now - *in.srv_seen < options.resolve_wait) continue;
    }
    auto state = std::pair{srv.port, addresses};
    if (in.reported != state) {
      in.reported = state;
      b.events.send({ResponderEvent::Kind::ServiceResolved, b.type_text, in.full_name, srv.port,
                     std::move(addresses)});
    }
  }
  for (auto it = b.instances.begin(); it != b.instances.end();) {
    if (seen.contains(it->first)) {
      ++it;
      continue;
    }
    b.events.send({ResponderEvent::Kind::ServiceRemoved, b.type_text, it->second.full_name, 0, {}});
    it = b.instances.erase(it);
  }
  if (refresh) send_query({{b.type, rr_type::PTR, kClassIn, false}});
}

void Responder::Impl::on_message(const DnsMessage& m, const udp::endpoint& from,
                                 Clock::time_point now) {
  const std::uint16_t opcode = (m.flags >> 11) & 0xF;
  if (opcode != 0) return;
  if (!m.is_response()) {
    answer_query(m, from);
    return;
  }
  // Responses come from the multicast DNS port only (RFC 6762 section 6); a non-zero rcode is
  // ignored as well.
  if (from.port() != options.port || (m.flags & 0xF) != 0) return;
  for (const auto* section : {&m.answers, &m.additionals})
    for (const auto& rr : *section)
      if (rr.rr_class == kClassIn) cache.insert(rr, now);
  for (auto& b : browses) update_browse(b, now);
}

void Responder::Impl::answer_query(const DnsMessage& m, const udp::endpoint& from) {
  std::vector<ResourceRecord> answers;
  for (const auto& q : m.questions) {
    if (q.q_class != kClassIn && q.q_class != rr_type::ANY) continue;
    for (const auto& s : services) {
      if (s.probes_sent < kProbes) continue;  // not ours to answer for yet
      for (const auto& rr : s.records) {
        if (!rr.name.equals(q.name) || (q.type != rr_type::ANY && q.type != rr.type)) continue;
        const bool known = std::any_of(m.answers.begin(), m.answers.end(), [&](const auto& k) {
          return k.same_record(rr) && k.ttl * 2 >= rr.ttl;
        });
        if (!known) add_unique(answers, rr, {});
      }
    }
  }
  if (answers.empty()) return;
  std::vector<ResourceRecord> additionals;
  for (const auto& s : services) {
    const auto& instance = s.instance;
    for (const auto& a : answers) {
      const auto* target = std::get_if<DnsName>(&a.data);
      const bool points_here = a.type == rr_type::PTR && target && target->equals(instance);
      const bool is_srv = a.type == rr_type::SRV && a.name.equals(instance);
      if (!points_here && !is_srv) continue;
      for (const auto& rr : s.records) {
        if (rr.type == rr_type::A || (points_here && rr.name.equals(instance)))
          add_unique(additionals, rr, answers);
      }
    }
  }
  DnsMessage reply;
  reply.flags = kResponseFlags;
  reply.answers = std::move(answers);
  reply.additionals = std::move(additionals);
  if (from.port() != options.port) {
    // A plain DNS resolver asking by unicast: answer it directly, in the form it understands.
    reply.id = m.id;
    reply.questions = m.questions;
    for (auto* section : {&reply.answers, &reply.additionals}) {
      for (auto& rr : *section) {
        rr.ttl = std::min(rr.ttl, kLegacyTtlCap);
        rr.cache_flush = false;
      }
    }
    send(reply, from);
    return;
  }
  send(reply);
}

void Responder::Impl::shutdown_locked() {
  if (shut_down) return;
  shut_down = true;
  for (const auto& s : services) {
    if (s.probes_sent == 0) continue;
    DnsMessage bye;
    bye.flags = kResponseFlags;
    bye.answers = s.goodbye;
    send(bye);
  }
  for (auto& b : browses) {
    b.events.send({ResponderEvent::Kind::SearchStopped, b.type_text, {}, 0, {}});
    b.events.close();
  }
  boost::system::error_code ec;
  timer.cancel();
  socket.close(ec);
}

// ---- public surface ----------------------------------------------------------------------------

Responder::Responder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Responder::~Responder() { stop(); }

std::expected<std::shared_ptr<Responder>, DiscoveryError> Responder::start(ResponderOptions options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  if (auto ok = impl->open(); !ok) return std::unexpected(DiscoveryError::mdns(ok.error()));
  Impl* p = impl.get();
  p->receive();
  p->schedule_tick();
  p->thread = std::thread([p] {
    for (;;) {
      try {
        p->io.run();
        return;
      } catch (...) {
        // A handler threw (allocation failure): keep serving rather than end the process.
      }
    }
  });
  return std::shared_ptr<Responder>(new Responder(std::move(impl)));
}

void Responder::stop() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  Impl* p = impl_.get();
  asio::post(p->io, [p] {
    {
      std::lock_guard lock(p->mutex);
      p->shutdown_locked();
    }
    p->io.stop();
  });
  if (p->thread.joinable()) p->thread.join();
  // The thread may have ended on its own before the post ran.
  std::lock_guard lock(p->mutex);
  p->shutdown_locked();
}

std::expected<void, DiscoveryError> Responder::set_service_name_limit(std::size_t limit) {
  if (limit == 0 || limit > 63)
    return std::unexpected(DiscoveryError::mdns(fmt::format("bad service name limit {}", limit)));
  std::lock_guard lock(impl_->mutex);
  impl_->name_limit = limit;
  return {};
}

std::expected<void, DiscoveryError> Responder::register_service(const ServiceDescription& service) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->shut_down || impl_->stopped)
    return std::unexpected(DiscoveryError::mdns("responder is stopped"));
  auto records = service_records(service, impl_->name_limit);
  if (!records) return std::unexpected(DiscoveryError::mdns(records.error()));
  Impl::Registered reg;
  reg.instance = *DnsName::parse(service.full_name());
  for (const auto& s : impl_->services)
    if (s.instance.equals(reg.instance))
      return std::unexpected(DiscoveryError::mdns("service is already registered"));
  reg.records = std::move(*records);
  reg.goodbye = reg.records;
  for (auto& rr : reg.goodbye) rr.ttl = 0;
  reg.next_send = Clock::now();
  impl_->services.push_back(std::move(reg));
  Impl* p = impl_.get();
  asio::post(p->io, [p] {
    std::lock_guard lock(p->mutex);
    if (!p->shut_down) p->tick(Clock::now());
  });
  return {};
}

std::expected<Receiver<ResponderEvent>, DiscoveryError> Responder::browse(
    std::string_view service_type) {
  auto type = parse_service_type(service_type);
  if (!type) return std::unexpected(DiscoveryError::mdns(type.error()));
  std::lock_guard lock(impl_->mutex);
  if (impl_->shut_down || impl_->stopped)
    return std::unexpected(DiscoveryError::mdns("responder is stopped"));
  auto [tx, rx] = unbounded_channel<ResponderEvent>();
  Impl::Browse b;
  b.type = std::move(*type);
  b.type_text = std::string(service_type);
  tx.send({ResponderEvent::Kind::SearchStarted, b.type_text, {}, 0, {}});
  b.events = std::move(tx);
  b.next_query = Clock::now();
  impl_->browses.push_back(std::move(b));
  Impl* p = impl_.get();
  asio::post(p->io, [p] {
    std::lock_guard lock(p->mutex);
    if (!p->shut_down) p->tick(Clock::now());
  });
  return Receiver<ResponderEvent>(std::move(rx));
}

}  // namespace mw::discovery::mdns
