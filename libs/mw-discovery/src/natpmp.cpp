#include "mw/discovery/natpmp.hpp"

#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace mw::discovery {
namespace {

std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

bool is_real_adapter(const win::IpAdapterAddresses& adapter) {
  return adapter.if_type != win::if_type_software_loopback && adapter.if_type != win::if_type_tunnel &&
         !is_virtual_adapter(wide_to_text(adapter.description.c_str()));
}

struct MappingCache {
  std::mutex lock;
  std::optional<PortMapping> mapping;
  Ipv4 gateway;
  Clock::time_point obtained{};
};

MappingCache& cache() {
  static MappingCache c;
  return c;
}

// Fresh: less than 1500 whole seconds old; a time stamp in the future counts as fresh.
bool fresh(Clock::time_point obtained, Clock::time_point now) {
  if (obtained > now) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - obtained) < kMappingReuse;
}

std::optional<PortMapping> cached_for(const Ipv4& gateway) {
  MappingCache& c = cache();
  std::lock_guard guard(c.lock);
  if (c.mapping && c.gateway == gateway && fresh(c.obtained, Clock::now())) return c.mapping;
  return std::nullopt;
}

// The IPv4 adapters with their gateways.
std::optional<std::vector<win::IpAdapterAddresses>> gateway_adapters() {
  auto adapters = win::get_adapters_addresses(
      win::AddressFamily::Inet, win::gaa_flag_skip_anycast | win::gaa_flag_skip_multicast |
                                    win::gaa_flag_skip_dns_server | win::gaa_flag_include_gateways);
  if (!adapters) return std::nullopt;
  return std::move(*adapters);
}

}  // namespace

std::array<std::uint8_t, 12> natpmp_mapping_request(std::uint8_t opcode, std::uint16_t port) {
  const auto hi = static_cast<std::uint8_t>(port >> 8);
  const auto lo = static_cast<std::uint8_t>(port & 0xFF);
  return {0, opcode, 0, 0, hi, lo, hi, lo,
          static_cast<std::uint8_t>(kNatPmpLifetime >> 24), static_cast<std::uint8_t>(kNatPmpLifetime >> 16),
          static_cast<std::uint8_t>(kNatPmpLifetime >> 8), static_cast<std::uint8_t>(kNatPmpLifetime)};
}

std::array<std::uint8_t, 2> natpmp_address_request() { return {0, kNatPmpOpAddress}; }

std::optional<std::uint16_t> check_mapping_answer(std::span<const std::uint8_t> answer, std::uint8_t opcode,
                                                  std::uint16_t port) {
  if (answer.size() < 16 || answer[0] != 0 || answer[1] != 128 + opcode || be16(answer, 2) != 0) return std::nullopt;
  if (be16(answer, 8) != port) return std::nullopt;
  const std::uint16_t mapped = be16(answer, 10);
  if (mapped == 0) return std::nullopt;
  return mapped;
}

std::optional<Ipv4> check_address_answer(std::span<const std::uint8_t> answer) {
  if (answer.size() < 12 || answer[0] != 0 || answer[1] != 128 + kNatPmpOpAddress || be16(answer, 2) != 0)
    return std::nullopt;
  const Ipv4 address(Ipv4::bytes_type{answer[8], answer[9], answer[10], answer[11]});
  if (address.is_unspecified()) return std::nullopt;
  return address;
}

std::optional<Ipv4> find_natpmp_gateway(std::span<const win::IpAdapterAddresses> adapters) {
  for (const auto& adapter : adapters) {
    if (!is_real_adapter(adapter)) continue;
    for (const auto& g : adapter.gateways) {
      if (g.family != win::AddressFamily::Inet) continue;
      const Ipv4 address(Ipv4::bytes_type{g.bytes[0], g.bytes[1], g.bytes[2], g.bytes[3]});
      if (!address.is_unspecified()) return address;
    }
  }
  return std::nullopt;
}

std::optional<PortMapping> natpmp_request(const Ipv4& gateway, std::uint16_t gateway_port, std::uint16_t port,
                                          Clock::duration limit) {
  boost::asio::io_context context;
  auto socket = bind_any_udp(context.get_executor());
  if (!socket) return std::nullopt;
  const boost::asio::ip::udp::endpoint to(gateway, gateway_port);
  boost::system::error_code ec;
  const auto address_request = natpmp_address_request();
  const auto mapping_request = natpmp_mapping_request(kNatPmpOpMapTcp, port);
  socket->send_to(boost::asio::buffer(address_request), to, 0, ec);
  if (!ec) socket->send_to(boost::asio::buffer(mapping_request), to, 0, ec);
  if (ec) return std::nullopt;

  std::optional<Ipv4> external;
  std::optional<std::uint16_t> mapped;
  const auto deadline = Clock::now() + limit;
  while (!external || !mapped) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return std::nullopt;
    // Waits for an answer at most one slice; a wait still open then is cancelled and run to
    // its end before the next.
    bool readable = false;
    boost::system::error_code wait_error;
    socket->async_wait(boost::asio::ip::udp::socket::wait_read, [&](const boost::system::error_code& e) {
      wait_error = e;
      readable = !e;
    });
    context.restart();
    context.run_for(std::chrono::ceil<std::chrono::milliseconds>(wait_slice(left)));
    if (!context.stopped()) {
      socket->cancel(ec);
      context.run();
    }
    if (wait_error && wait_error != boost::asio::error::operation_aborted) return std::nullopt;
    if (!readable) continue;
    std::array<std::uint8_t, 64> buffer{};
    boost::asio::ip::udp::endpoint from;
    const std::size_t n = socket->receive_from(boost::asio::buffer(buffer), from, 0, ec);
    if (ec || !from.address().is_v4() || from.address().to_v4() != gateway) return std::nullopt;
    const std::span<const std::uint8_t> answer(buffer.data(), n);
    // Each answer is told apart by its opcode; anything else ends the exchange.
    if (n >= 2 && answer[1] == 128 + kNatPmpOpAddress && !external) {
      external = check_address_answer(answer);
      if (!external) return std::nullopt;
    } else if (n >= 2 && answer[1] == 128 + kNatPmpOpMapTcp && !mapped) {
      mapped = check_mapping_answer(answer, kNatPmpOpMapTcp, port);
      if (!mapped) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return PortMapping{*external, *mapped};
}

std::optional<PortMapping> map_port_natpmp(std::span<const win::IpAdapterAddresses> adapters, std::uint16_t port,
                                           NatPmpSettings settings) {
  const auto gateway = find_natpmp_gateway(adapters);
  if (!gateway) return std::nullopt;
  if (auto cached = cached_for(*gateway)) return cached;
  // The exchange runs without the lock: two callers at once may both ask.
  auto mapping = natpmp_request(*gateway, settings.gateway_port, port, settings.limit);
  if (!mapping) return std::nullopt;
  MappingCache& c = cache();
  std::lock_guard guard(c.lock);
  c.mapping = mapping;
  c.gateway = *gateway;
  c.obtained = Clock::now();
  return mapping;
}

std::optional<PortMapping> map_port_natpmp(std::uint16_t port, NatPmpSettings settings) {
  const auto adapters = gateway_adapters();
  if (!adapters) return std::nullopt;
  return map_port_natpmp(*adapters, port, settings);
}

std::optional<PortMapping> cached_port_mapping() {
  const auto adapters = gateway_adapters();
  const auto gateway = adapters ? find_natpmp_gateway(*adapters) : std::nullopt;
  if (!gateway) return std::nullopt;
  return cached_for(*gateway);
}

void forget_port_mapping() {
  MappingCache& c = cache();
  std::lock_guard guard(c.lock);
  c.mapping.reset();
}

}  // namespace mw::discovery
