#include "mw/discovery/mdns.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <fmt/format.h>

namespace mw::discovery {

namespace asio = boost::asio;

DiscoveredPhone discovered_phone(std::string_view full_name, std::uint16_t port,
                                 std::span<const asio::ip::address> addresses) {
  DiscoveredPhone phone;
  phone.service_name = std::string(full_name);
  // The instance label ends at the first dot that is not escaped; inside it "\." and "\\"
  // stand for the character itself and "\DDD" for the byte of that decimal value.
  std::string label;
  std::size_t i = 0;
  for (; i < full_name.size() && full_name[i] != '.'; ++i) {
    const char c = full_name[i];
    if (c != '\\' || i + 1 >= full_name.size()) {
      label += c;
      continue;
    }
    const auto digit = [&](std::size_t at) {
      return at < full_name.size() && full_name[at] >= '0' && full_name[at] <= '9';
    };
    if (digit(i + 1) && digit(i + 2) && digit(i + 3)) {
      const int value = (full_name[i + 1] - '0') * 100 + (full_name[i + 2] - '0') * 10 + (full_name[i + 3] - '0');
      if (value <= 255) {
        label += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    label += full_name[++i];
  }
  phone.name = i == 0 ? std::string(full_name) : label;
  const auto v4 = std::find_if(addresses.begin(), addresses.end(),
                               [](const auto& a) { return a.is_v4(); });
  if (v4 != addresses.end()) {
    phone.host = v4->to_v4().to_string();
  } else if (!addresses.empty()) {
    // Without the scope: the dialler works with plain addresses.
    phone.host = asio::ip::address_v6(addresses.front().to_v6().to_bytes()).to_string();
  }
  phone.port = port;
  return phone;
}

std::optional<BrowseEvent> browse_event_for(const mdns::ResponderEvent& event) {
  using Kind = mdns::ResponderEvent::Kind;
  switch (event.kind) {
    case Kind::ServiceResolved:
      return BrowseFound{discovered_phone(event.full_name, event.port, event.addresses)};
    case Kind::ServiceRemoved:
      return BrowseLost{event.full_name};
    default:
      return std::nullopt;
  }
}

asio::awaitable<void> browse_phones(std::shared_ptr<mdns::Responder> responder,
                                    Receiver<mdns::ResponderEvent> events,
                                    Sender<BrowseEvent> queue) {
  while (auto event = co_await events.recv()) {
    if (auto out = browse_event_for(*event)) queue.send(std::move(*out));
  }
  responder.reset();
  queue.close();
}

std::expected<Receiver<BrowseEvent>, DiscoveryError> start_phone_browse(
    const asio::any_io_executor& executor, std::string_view service_type,
    mdns::ResponderOptions options) {
  auto [tx, rx] = unbounded_channel<BrowseEvent>();
  auto responder = mdns::Responder::start(std::move(options));
  if (!responder) return std::unexpected(responder.error());
  auto events = (*responder)->browse(service_type);
  if (!events) return std::unexpected(events.error());  // the responder goes with it
  asio::co_spawn(executor,
                 browse_phones(std::move(*responder), std::move(*events), std::move(tx)),
                 asio::detached);
  return std::move(rx);
}

std::expected<mdns::ServiceDescription, DiscoveryError> register_computer_service(
    std::string_view instance, std::string_view pc_id, std::string_view pc_name,
    std::string_view platform, std::span<const Ipv4> usable, std::optional<Ipv4> primary) {
  mdns::ServiceDescription s;
  s.service_type = std::string(kComputerServiceType);
  s.instance = std::string(instance);
  s.host_name = std::string(instance);
  std::replace(s.host_name.begin(), s.host_name.end(), ' ', '-');
  s.host_name += ".local.";
  s.port = kComputerServicePort;
  s.txt = {fmt::format("id={}", pc_id), fmt::format("name={}", pc_name),
           fmt::format("platform={}", platform), fmt::format("port={}", kComputerServicePort)};
  for (const auto& e : s.txt)
    if (auto ok = mdns::check_txt_entry(e); !ok) return std::unexpected(DiscoveryError::mdns(ok.error()));
  if (!usable.empty()) {
    // One address only: a phone that tries them in turn would wait on a dead one.
    const bool primary_usable =
        primary && std::find(usable.begin(), usable.end(), *primary) != usable.end();
    s.addresses = {primary_usable ? *primary : usable.front()};
  }
  s.host_ttl = 120;
  s.other_ttl = 4500;
  return s;
}

std::expected<mdns::ServiceDescription, DiscoveryError> register_computer_service(
    std::string_view instance, std::string_view pc_id, std::string_view pc_name,
    std::string_view platform) {
  const auto usable = usable_ipv4_addresses();
  return register_computer_service(instance, pc_id, pc_name, platform, usable,
                                   usable.empty() ? std::nullopt : primary_local_ip());
}

std::expected<AdvertisementHandle, DiscoveryError> advertise_computer(
    std::string_view instance, std::string_view pc_id, std::string_view pc_name,
    std::string_view platform, mdns::ResponderOptions options) {
  auto responder = mdns::Responder::start(std::move(options));
  if (!responder) return std::unexpected(responder.error());
  if (auto ok = (*responder)->set_service_name_limit(kComputerServiceNameLimit); !ok)
    return std::unexpected(ok.error());
  auto service = register_computer_service(instance, pc_id, pc_name, platform);
  if (!service) return std::unexpected(service.error());
  if (auto ok = (*responder)->register_service(*service); !ok) return std::unexpected(ok.error());
  return AdvertisementHandle{service->full_name(), std::move(*responder)};
}

}  // namespace mw::discovery
