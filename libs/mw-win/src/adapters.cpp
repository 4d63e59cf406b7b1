#include "mw/win/adapters.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "machine.hpp"
#include "utf16.hpp"

namespace mw::win {
namespace {

std::string read_sys(const std::string& ifname, const char* file) {
  std::ifstream in("/sys/class/net/" + ifname + "/" + file);
  std::string line;
  std::getline(in, line);
  return line;
}

bool sys_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// The kind the kernel gives the device, for the description.
std::string device_kind(const std::string& ifname) {
  const std::string tun_flags = read_sys(ifname, "tun_flags");
  if (!tun_flags.empty()) {
    const unsigned long flags = std::strtoul(tun_flags.c_str(), nullptr, 0);
    return (flags & 0x0002) ? "tap" : "tun";  // IFF_TAP
  }
  std::ifstream uevent("/sys/class/net/" + ifname + "/uevent");
  std::string line;
  while (std::getline(uevent, line))
    if (line.starts_with("DEVTYPE=")) return line.substr(8);
  return {};
}

DWORD iana_type(std::uint32_t arphrd, const std::string& ifname) {
  switch (arphrd) {
    case 772: return if_type_software_loopback;  // ARPHRD_LOOPBACK
    case 1:                                       // ARPHRD_ETHER
      return sys_exists("/sys/class/net/" + ifname + "/wireless") ||
                     sys_exists("/sys/class/net/" + ifname + "/phy80211")
                 ? if_type_ieee80211
                 : if_type_ethernet_csmacd;
    case 512: return if_type_ppp;  // ARPHRD_PPP
    case 65534:                    // ARPHRD_NONE: tun, wireguard
    case 768:                      // ARPHRD_TUNNEL (ipip)
    case 769:                      // ARPHRD_TUNNEL6
    case 776:                      // ARPHRD_SIT
    case 778:                      // ARPHRD_IPGRE
    case 823:                      // ARPHRD_IP6GRE
      return if_type_tunnel;
    default: return if_type_other;
  }
}

std::uint8_t prefix_length(const sockaddr* mask) {
  if (mask == nullptr) return 0;
  const std::uint8_t* b = nullptr;
  std::size_t n = 0;
  if (mask->sa_family == AF_INET) {
    b = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else if (mask->sa_family == AF_INET6) {
    b = reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr;
    n = 16;
  }
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) bits += std::popcount(static_cast<unsigned>(b[i]));
  return static_cast<std::uint8_t>(bits);
}

// Default IPv4 gateways by interface name, from the kernel's routing table.
std::map<std::string, std::vector<IpAddress>> default_gateways() {
  std::map<std::string, std::vector<IpAddress>> out;
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, dest, gw, flags;
    if (!(fields >> iface >> dest >> gw >> flags)) continue;
    const unsigned long d = std::strtoul(dest.c_str(), nullptr, 16);
    const unsigned long g = std::strtoul(gw.c_str(), nullptr, 16);
    const unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
    if (d != 0 || g == 0 || !(f & 0x2)) continue;  // RTF_GATEWAY on the default route
    IpAddress a;
    a.family = AddressFamily::Inet;
    const std::uint32_t raw = static_cast<std::uint32_t>(g);  // already network order in memory
    std::memcpy(a.bytes.data(), &raw, 4);
    out[iface].push_back(a);
  }
  return out;
}

}  // namespace

std::expected<std::vector<IpAdapterAddresses>, DWORD> get_adapters_addresses(AddressFamily family,
                                                                             DWORD flags) {
  if (auto fault = detail::enter_call("get_adapters_addresses")) return std::unexpected(*fault);
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::unexpected(win32_error_from_errno(errno));
  std::vector<IpAdapterAddresses> adapters;
  std::map<std::string, std::size_t> by_name;
  auto gateways = (flags & gaa_flag_include_gateways) ? default_gateways()
                                                      : std::map<std::string, std::vector<IpAddress>>{};
  for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    // An IPv4 alias label ("eth0:1") belongs to its device, as on Windows.
    std::string name = ifa->ifa_name ? ifa->ifa_name : "";
    name = name.substr(0, name.find(':'));
    auto [it, inserted] = by_name.try_emplace(name, adapters.size());
    if (inserted) {
      IpAdapterAddresses a;
      a.if_index = a.ipv6_if_index = ::if_nametoindex(name.c_str());
      a.adapter_name = name;
      const std::string kind = device_kind(name);
      a.description = detail::utf8_to_utf16_lossy(kind.empty() ? name : name + " (" + kind + ")");
      a.friendly_name = detail::utf8_to_utf16_lossy(name);
      a.linux_device_type = static_cast<std::uint32_t>(std::strtoul(read_sys(name, "type").c_str(), nullptr, 10));
      a.if_type = iana_type(a.linux_device_type, name);
      a.linux_virtual = sys_exists("/sys/devices/virtual/net/" + name);
      a.mtu = static_cast<std::uint32_t>(std::strtoul(read_sys(name, "mtu").c_str(), nullptr, 10));
      a.oper_status = (ifa->ifa_flags & IFF_UP) && (ifa->ifa_flags & IFF_RUNNING) ? IfOperStatus::Up
                                                                                  : IfOperStatus::Down;
      if (auto g = gateways.find(name); g != gateways.end() && family != AddressFamily::Inet6)
        a.gateways = g->second;
      adapters.push_back(std::move(a));
    }
    IpAdapterAddresses& a = adapters[it->second];
    if (ifa->ifa_addr == nullptr || (flags & gaa_flag_skip_unicast)) continue;
    UnicastAddress u;
    if (ifa->ifa_addr->sa_family == AF_INET && family != AddressFamily::Inet6) {
      u.address.family = AddressFamily::Inet;
      std::memcpy(u.address.bytes.data(), &reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr, 4);
    } else if (ifa->ifa_addr->sa_family == AF_INET6 && family != AddressFamily::Inet) {
      const auto* s6 = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr);
      u.address.family = AddressFamily::Inet6;
      std::memcpy(u.address.bytes.data(), s6->sin6_addr.s6_addr, 16);
      u.address.scope_id = s6->sin6_scope_id;
    } else {
      continue;
    }
    u.on_link_prefix_length = prefix_length(ifa->ifa_netmask);
    a.unicast.push_back(u);
  }
  ::freeifaddrs(list);
  if (adapters.empty()) return std::unexpected(error_no_data);
  return adapters;
}

int setsockopt_ip_unicast_if(NativeSocket socket, std::uint32_t if_index_network_order) {
  if (auto fault = detail::enter_call("setsockopt_ip_unicast_if")) {
    set_last_error(*fault);
    return -1;
  }
  const int index = static_cast<int>(ntohl(if_index_network_order));
  if (::setsockopt(socket, SOL_SOCKET, SO_BINDTOIFINDEX, &index, sizeof index) == 0) return 0;
  switch (errno) {
    case EPERM:
    case EACCES: set_last_error(wsaeacces); break;
    case ENOTSOCK:
    case EBADF: set_last_error(wsaenotsock); break;
    case ENOPROTOOPT: set_last_error(wsaenoprotoopt); break;
    default: set_last_error(wsaeinval); break;
  }
  return -1;
}

}  // namespace mw::win
