#include "mw/discovery/adapters.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <limits>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <fmt/format.h>

#include "mw/base/text.hpp"

namespace mw::discovery {
namespace {

constexpr win::DWORD kEnumerationFlags = win::gaa_flag_skip_anycast | win::gaa_flag_skip_multicast |
                                         win::gaa_flag_skip_dns_server |
                                         win::gaa_flag_include_prefix;

bool virtual_by_type(win::DWORD if_type) {
  return if_type == win::if_type_software_loopback || if_type == win::if_type_tunnel;
}

bool is_link_local(const Ipv4& a) {
  const auto b = a.to_bytes();
  return b[0] == 169 && b[1] == 254;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The platform's usual unsigned integer syntax: an optional '+', then one or more digits,
// leading zeros allowed, within T's range.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), is_ascii_digit)) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

std::string_view trim(std::string_view s) { return mw::trim_white_space(s); }

}  // namespace

// ---- adapters --------------------------------------------------------------------------------

std::vector<AdapterAddress> adapter_addresses(std::span<const win::IpAdapterAddresses> adapters) {
  std::vector<AdapterAddress> out;
  for (const auto& adapter : adapters) {
    // The friendly name is not consulted: users rename adapters, drivers do not.
    const bool is_virtual =
        virtual_by_type(adapter.if_type) ||
        is_virtual_adapter(wide_to_text(adapter.description.c_str()));
    for (const auto& u : adapter.unicast) {
      if (u.address.family != win::AddressFamily::Inet) continue;
      const Ipv4 address(Ipv4::bytes_type{u.address.bytes[0], u.address.bytes[1],
                                          u.address.bytes[2], u.address.bytes[3]});
      out.push_back({adapter.if_index, address, u.on_link_prefix_length, is_virtual});
    }
  }
  return out;
}

std::vector<AdapterAddress> list_adapters() {
  auto adapters = win::get_adapters_addresses(win::AddressFamily::Unspec, kEnumerationFlags);
  if (!adapters) return {};
  return adapter_addresses(*adapters);
}

bool is_virtual_adapter(std::string_view description) {
  if (description.empty()) return false;
  std::string lower(description);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::any_of(kVirtualAdapterPatterns.begin(), kVirtualAdapterPatterns.end(),
                     [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

std::vector<Ipv4> usable_ipv4_addresses(std::span<const AdapterAddress> records) {
  std::vector<Ipv4> out;
  for (const auto& r : records) {
    if (r.is_virtual || r.address == Ipv4::loopback() || is_link_local(r.address)) continue;
    out.push_back(r.address);
  }
  return out;
}

std::vector<Ipv4> usable_ipv4_addresses() { return usable_ipv4_addresses(list_adapters()); }

std::vector<std::string> local_ipv4_texts(std::span<const Ipv4> usable, std::optional<Ipv4> primary) {
  std::vector<std::string> out;
  for (const auto& a : usable) out.push_back(a.to_string());
  if (out.empty() && primary && primary->to_bytes()[0] != 127) out.push_back(primary->to_string());
  return out;
}

std::vector<std::string> local_ipv4_texts() {
  const auto usable = usable_ipv4_addresses();
  // The route probe only matters when no adapter offered an address.
  return local_ipv4_texts(usable, usable.empty() ? primary_local_ip() : std::nullopt);
}

Ipv6Scope classify_ipv6(const std::array<std::uint8_t, 16>& o) {
  if (o[0] == 0xFF) return Ipv6Scope::Multicast;
  if (o[0] == 0xFE && o[1] >= 0x80 && o[1] <= 0xBF) return Ipv6Scope::LinkLocal;
  if (std::all_of(o.begin(), o.begin() + 15, [](std::uint8_t b) { return b == 0; }) && o[15] <= 1)
    return Ipv6Scope::UnspecifiedOrLoopback;
  if (o[0] == 0xFC || o[0] == 0xFD) return Ipv6Scope::UniqueLocal;
  return Ipv6Scope::Global;
}

std::vector<std::string> global_ipv6_texts(std::span<const win::IpAdapterAddresses> adapters) {
  std::vector<std::string> out;
  for (const auto& adapter : adapters) {
    if (virtual_by_type(adapter.if_type) ||
        is_virtual_adapter(wide_to_text(adapter.description.c_str())))
      continue;
    for (const auto& u : adapter.unicast) {
      if (u.address.family != win::AddressFamily::Inet6) continue;
      if (classify_ipv6(u.address.bytes) != Ipv6Scope::Global) continue;
      std::string text = boost::asio::ip::address_v6(u.address.bytes).to_string();
      if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
    }
  }
  return out;
}

std::vector<std::string> global_ipv6_texts() {
  auto adapters = win::get_adapters_addresses(win::AddressFamily::Inet6, kEnumerationFlags);
  if (!adapters) return {};
  return global_ipv6_texts(*adapters);
}

std::vector<Ipv4> broadcast_targets(std::span<const AdapterAddress> records) {
  const Ipv4 all = Ipv4::broadcast();
  std::vector<Ipv4> out;
  auto add = [&](Ipv4 a) {
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  };
  for (const auto& r : records) {
    const auto b = r.address.to_bytes();
    if (r.is_virtual || b[0] == 127 || is_link_local(r.address) || r.address.is_unspecified())
      continue;
    if (r.prefix_len == 0) {
      add(all);
      continue;
    }
    const unsigned prefix = std::min<unsigned>(r.prefix_len, 32);
    const std::uint32_t host_bits = prefix == 32 ? 0u : (0xFFFFFFFFu >> prefix);
    add(Ipv4(r.address.to_uint() | host_bits));
  }
  add(all);
  return out;
}

bool on_phone_hotspot(std::span<const std::string> local_texts) {
  return std::any_of(local_texts.begin(), local_texts.end(), [](const std::string& t) {
    return t.size() >= 10 && t.starts_with("172.20.10.");
  });
}

bool on_phone_hotspot() { return on_phone_hotspot(local_ipv4_texts()); }

// ---- address text ------------------------------------------------------------------------------

bool is_lan_address(std::string_view text) {
  text = trim(text);
  if (text.find('%') != std::string_view::npos) return false;
  const auto parts = split(text, '.');
  if (parts.size() != 4) return false;
  std::array<unsigned, 4> v{};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto p = parts[i];
    if (p.empty() || !std::all_of(p.begin(), p.end(), is_ascii_digit)) return false;
    // Leading zeros are allowed ("010" is 10); strip them so a long run cannot overflow.
    const auto first = p.find_first_not_of('0');
    const auto digits = first == std::string_view::npos ? std::string_view("0") : p.substr(first);
    if (digits.size() > 3) return false;
    unsigned value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value > 255) return false;
    v[i] = value;
  }
  if (v[0] == 127) return false;
  if (v[0] == 169 && v[1] == 254) return false;
  if (v == std::array<unsigned, 4>{0, 0, 0, 0}) return false;
  if (v == std::array<unsigned, 4>{255, 255, 255, 255}) return false;
  return true;
}

std::vector<std::string> parse_subnet24(std::string_view text) {
  const auto parts = split(trim(text), '.');
  if (parts.size() < 3) return {};
  std::array<std::uint8_t, 3> prefix{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto n = parse_unsigned<std::uint8_t>(parts[i]);
    if (!n) return {};
    prefix[i] = *n;
  }
  std::optional<std::uint16_t> skip;
  if (parts.size() >= 4) skip = parse_unsigned<std::uint16_t>(parts[3]);
  const std::string base = fmt::format("{}.{}.{}.", prefix[0], prefix[1], prefix[2]);
  std::vector<std::string> hosts;
  hosts.reserve(254);
  for (unsigned n = 1; n <= 254; ++n) {
    if (skip && *skip == n) continue;
    hosts.push_back(base + std::to_string(n));
  }
  return hosts;
}

std::optional<std::pair<std::string, std::uint16_t>> parse_host_port(std::string_view text,
                                                                     std::uint16_t default_port) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  const std::pair<std::string, std::uint16_t> whole{std::string(text), default_port};

  if (text.front() == '[') {
    // "[v6]" or "[v6]:port": the brackets exist to keep the address's own colons apart from
    // the port's, so they are the split point and not the last colon.
    const auto close = text.find(']');
    if (close == std::string_view::npos || close == 1) return whole;
    const std::string host(text.substr(1, close - 1));
    const auto rest = text.substr(close + 1);
    if (rest.empty()) return std::pair{host, default_port};
    if (rest.size() > 1 && rest.front() == ':') {
      if (const auto port = parse_unsigned<std::uint16_t>(rest.substr(1))) return std::pair{host, *port};
    }
    return whole;
  }

  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return whole;
  // A bare IPv6 address ("fe80::1") has more than one colon; its last group is not a port.
  if (text.substr(0, colon).find(':') != std::string_view::npos) return whole;
  if (const auto port = parse_unsigned<std::uint16_t>(text.substr(colon + 1)))
    return std::pair{std::string(text.substr(0, colon)), *port};
  return whole;
}

// ---- sockets and routes ------------------------------------------------------------------------

std::uint32_t to_network_order(std::uint32_t value) {
  return std::endian::native == std::endian::big ? value : std::byteswap(value);
}

void pin_socket_to_interface(win::NativeSocket native_socket, std::uint32_t if_index) {
  if (win::setsockopt_ip_unicast_if(native_socket, to_network_order(if_index)) != 0) {
    fmt::print(stderr, "[net] could not pin inbound socket to interface {} \u2014 using the default route\n",
               if_index);
  }
}

std::optional<Ipv4> local_address_toward(const boost::asio::ip::udp::endpoint& target) {
  // A connected UDP socket sends nothing; the connect only makes the system choose a route
  // and a source address.
  boost::asio::io_context context;
  auto socket = bind_any_udp(context.get_executor());
  if (!socket) return std::nullopt;
  // An IPv6 target cannot be reached from this IPv4 socket: no answer.
  if (!target.address().is_v4()) return std::nullopt;
  boost::system::error_code ec;
  socket->connect(target, ec);
  if (ec) return std::nullopt;
  const auto local = socket->local_endpoint(ec);
  if (ec || !local.address().is_v4()) return std::nullopt;
  return local.address().to_v4();
}

std::optional<Ipv4> primary_local_ip() {
  return local_address_toward({boost::asio::ip::make_address_v4("8.8.8.8"), 80});
}

std::vector<Ipv4> default_route_sources() {
  std::vector<Ipv4> out{Ipv4::loopback()};
  for (const auto& target : {boost::asio::ip::udp::endpoint(boost::asio::ip::make_address_v4("1.1.1.1"), 80),
                             boost::asio::ip::udp::endpoint(boost::asio::ip::make_address_v4("8.8.8.8"), 53)}) {
    const auto local = local_address_toward(target);
    if (!local || is_link_local(*local)) continue;
    if (std::find(out.begin(), out.end(), *local) == out.end()) out.push_back(*local);
  }
  return out;
}

RouteCheck route_goes_through(const boost::asio::ip::udp::endpoint& target,
                              std::span<const Ipv4> addresses) {
  const auto local = local_address_toward(target);
  if (!local) return RouteCheck::NoRoute;
  return std::find(addresses.begin(), addresses.end(), *local) != addresses.end()
             ? RouteCheck::Listed
             : RouteCheck::NotListed;
}

std::expected<boost::asio::ip::udp::socket, std::error_code> bind_any_udp(
    const boost::asio::any_io_executor& executor) {
  boost::asio::ip::udp::socket socket(executor);
  boost::system::error_code ec;
  socket.open(boost::asio::ip::udp::v4(), ec);
  if (!ec) socket.bind({boost::asio::ip::address_v4::any(), 0}, ec);
  if (ec) return std::unexpected(std::error_code(ec));
  return socket;
}

std::string wide_to_text(const char16_t* text) {
  if (text == nullptr) return {};
  // Bounded like the fixed-size buffers these texts come from: 1025 units at most.
  constexpr std::size_t kMaxUnits = 1025;
  std::size_t n = 0;
  while (n < kMaxUnits && text[n] != u'\0') ++n;
  return mw::utf16_to_utf8_lossy(std::u16string_view(text, n));
}

}  // namespace mw::discovery
