// The adapter list and the per-interface socket pin with the IP Helper and Winsock calls.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <memory>

#include "mw/win/adapters.hpp"

namespace mw::win {
namespace {

std::u16string to_u16(const wchar_t* text) {
  if (text == nullptr) return {};
  std::u16string out;
  for (; *text != L'\0'; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

// The address a socket address holds; Unspec for a family the layer does not carry.
IpAddress address_of(const SOCKET_ADDRESS& socket_address) {
  IpAddress a;
  const sockaddr* sa = socket_address.lpSockaddr;
  if (sa == nullptr) return a;
  if (sa->sa_family == AF_INET) {
    a.family = AddressFamily::Inet;
    std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
  } else if (sa->sa_family == AF_INET6) {
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(sa);
    a.family = AddressFamily::Inet6;
    std::memcpy(a.bytes.data(), &s6->sin6_addr, 16);
    a.scope_id = s6->sin6_scope_id;
  }
  return a;
}

IpAdapterAddresses convert(const IP_ADAPTER_ADDRESSES& in) {
  IpAdapterAddresses a;
  a.if_index = in.IfIndex;
  a.ipv6_if_index = in.Ipv6IfIndex;
  a.adapter_name = in.AdapterName != nullptr ? in.AdapterName : "";
  a.description = to_u16(in.Description);
  a.friendly_name = to_u16(in.FriendlyName);
  a.if_type = in.IfType;
  a.oper_status = in.OperStatus == IfOperStatusUp ? IfOperStatus::Up : IfOperStatus::Down;
  a.mtu = in.Mtu;
  for (const IP_ADAPTER_UNICAST_ADDRESS* u = in.FirstUnicastAddress; u != nullptr; u = u->Next) {
    UnicastAddress out{address_of(u->Address), u->OnLinkPrefixLength};
    if (out.address.family != AddressFamily::Unspec) a.unicast.push_back(out);
  }
  for (const IP_ADAPTER_GATEWAY_ADDRESS_LH* g = in.FirstGatewayAddress; g != nullptr; g = g->Next) {
    IpAddress out = address_of(g->Address);
    if (out.family != AddressFamily::Unspec) a.gateways.push_back(out);
  }
  return a;
}

}  // namespace

std::expected<std::vector<IpAdapterAddresses>, DWORD> get_adapters_addresses(AddressFamily family,
                                                                             DWORD flags) {
  // The list can grow between the size query and the call: ask again with the new size.
  ULONG size = 16 * 1024;
  std::unique_ptr<std::uint8_t[]> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer = std::make_unique<std::uint8_t[]>(size);
    rc = ::GetAdaptersAddresses(static_cast<ULONG>(family), flags, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
  }
  if (rc != NO_ERROR) return std::unexpected(static_cast<DWORD>(rc));
  std::vector<IpAdapterAddresses> adapters;
  for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get()); a != nullptr; a = a->Next)
    adapters.push_back(convert(*a));
  if (adapters.empty()) return std::unexpected(error_no_data);
  return adapters;
}

int setsockopt_ip_unicast_if(NativeSocket socket, std::uint32_t if_index_network_order) {
  const DWORD index = if_index_network_order;
  if (::setsockopt(static_cast<SOCKET>(socket), IPPROTO_IP, IP_UNICAST_IF,
                   reinterpret_cast<const char*>(&index), sizeof index) == 0)
    return 0;
  return -1;  // Winsock has set the last error
}

}  // namespace mw::win
