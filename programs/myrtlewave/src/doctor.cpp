// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "mw/app/doctor.hpp"

#include <algorithm>
#include <charconv>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "mw/app/language.hpp"
#include "mw/discovery/mdns.hpp"
#include "mw/discovery/scan.hpp"

namespace mw::app {
namespace asio = boost::asio;
namespace {

constexpr std::uint16_t kPhonePort = 8765;

std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return port;
}

std::optional<asio::ip::address> parse_address(std::string_view text, bool v6) {
  boost::system::error_code ec;
  if (v6) {
    const auto a = asio::ip::make_address_v6(std::string(text), ec);
    if (ec) return std::nullopt;
    return asio::ip::address(a);
  }
  const auto a = asio::ip::make_address_v4(std::string(text), ec);
  if (ec) return std::nullopt;
  return asio::ip::address(a);
}

struct Route {
  DoctorRoute kind = DoctorRoute::NoRoute;
  std::string source;
};

// An IPv6 target is judged by the adapter that holds the source address the system picks:
// the IPv4 own list cannot hold it. Loopback counts as this PC's own, as 127.0.0.1 does.
Route route_toward_v6(const asio::ip::address_v6& target) {
  asio::io_context io;
  asio::ip::udp::socket socket(io);
  boost::system::error_code ec;
  socket.open(asio::ip::udp::v6(), ec);
  if (!ec) socket.connect({target, kPhonePort}, ec);
  if (ec) return {};
  const auto source = socket.local_endpoint(ec).address().to_v6();
  if (ec) return {};
  const std::string text = asio::ip::address_v6(source.to_bytes()).to_string();
  if (source.is_loopback()) return {DoctorRoute::Direct, text};
  auto adapters = win::get_adapters_addresses(win::AddressFamily::Inet6, 0);
  if (adapters) {
    for (const auto& adapter : *adapters) {
      for (const auto& u : adapter.unicast) {
        if (u.address.family != win::AddressFamily::Inet6 ||
            !std::equal(u.address.bytes.begin(), u.address.bytes.end(), source.to_bytes().begin()))
          continue;
        const bool real = adapter.if_type != win::if_type_software_loopback &&
                          adapter.if_type != win::if_type_tunnel &&
                          !discovery::is_virtual_adapter(discovery::wide_to_text(adapter.description.c_str()));
        return {real ? DoctorRoute::Direct : DoctorRoute::TakenOver, text};
      }
    }
  }
  return {DoctorRoute::TakenOver, text};
}

Route route_toward(const asio::ip::tcp::endpoint& target, const std::vector<discovery::Ipv4>& own) {
  if (target.address().is_v6()) return route_toward_v6(target.address().to_v6());
  const auto source = discovery::local_address_toward({target.address(), target.port()});
  if (!source) return {};
  if (std::find(own.begin(), own.end(), *source) != own.end()) return {DoctorRoute::Direct, source->to_string()};
  return {DoctorRoute::TakenOver, source->to_string()};
}

std::string advertised_entry(const discovery::DiscoveredPhone& phone) {
  if (phone.host) return fmt::format("{} {}:{}", phone.name, *phone.host, phone.port);
  return fmt::format("{} (resolving):{}", phone.name, phone.port);
}

struct Finding {
  std::string title;
  std::string_view advice;
};

}  // namespace

std::optional<asio::ip::tcp::endpoint> parse_doctor_target(std::string_view text) {
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close != std::string_view::npos) {
      const auto address = parse_address(text.substr(1, close - 1), true);
      const auto port = parse_port(text.substr(close + 2));
      if (address && port) return asio::ip::tcp::endpoint(*address, *port);
    }
  }
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    const auto address = parse_address(text.substr(0, colon), false);
    const auto port = parse_port(text.substr(colon + 1));
    if (address && port) return asio::ip::tcp::endpoint(*address, *port);
  }
  for (const bool v6 : {false, true}) {
    if (const auto address = parse_address(text, v6)) return asio::ip::tcp::endpoint(*address, kPhonePort);
  }
  return std::nullopt;
}

int print_doctor_report(const DoctorReport& r, const LoopOutput& output) {
  output.out(pick_text("this PC:", "本机地址 / this PC:"));
  for (const auto& a : r.own) output.out(fmt::format("  {}", a.to_string()));
  if (r.target) {
    switch (r.route) {
      case DoctorRoute::Direct:
        output.out(fmt::format("  {}", pick_text("route: direct (real adapter)", "路由正常：走真实网卡")));
        break;
      case DoctorRoute::TakenOver:
        output.out(fmt::format("  route: 到目标的连接会被 VPN/代理的虚拟网卡（{}）接管。", r.route_source));
        output.out("怎么办（二选一）：");
        output.out("  1. 关掉该代理软件的 TUN / 虚拟网卡模式；");
        output.out("  2. 或者给它加一条局域网直连规则，用本机所在的网段：");
        output.out("     Clash/Mihomo：rules 里加 `IP-CIDR,<本机网段>,DIRECT,no-resolve`");
        output.out("     （例如 IP-CIDR,192.168.31.0/24,DIRECT），并把该网段加进");
        output.out("     `dns.fake-ip-filter`，否则光有 rules 也不够。");
        output.out("上面「网卡」一节里没有标注隧道的那个地址，就是本机网段。");
        break;
      case DoctorRoute::NoRoute:
        output.out("  route: 没有到该目标的路由（离线或网络不可达）。");
        break;
    }
  }
  if (!r.adapters.empty()) {
    output.out(fmt::format("  {}:", pick_text("adapters", "网卡")));
    for (const auto& a : r.adapters) {
      output.out(fmt::format("    {:<15} /{:<2} if{:<3}{}", a.address.to_string(), a.prefix_len, a.if_index,
                             a.is_virtual ? pick_text("  (tunnel or loopback — never a dial source)",
                                                      "  （隧道/回环 —— 永不作为拨号来源）")
                                          : std::string_view{}));
    }
  }
  if (r.target) {
    output.out(fmt::format("  {} {} {}", pick_text("target probe:", "目标端口探测 / target probe:"), *r.target,
                           r.probe == DoctorProbe::Open ? pick_text("open", "通") : pick_text("closed", "不通")));
  } else if (!r.advertised.empty()) {
    output.out(fmt::format("  mDNS: {}", fmt::join(r.advertised, ", ")));
  } else {
    output.out(fmt::format("  {}", pick_text("mDNS: no iPhone advertised", "mDNS：没有发现任何 iPhone")));
  }

  std::vector<Finding> findings;
  if (r.route == DoctorRoute::TakenOver) {
    findings.push_back(
        {fmt::format(fmt::runtime(pick_text("the route to the iPhone is being taken over by a VPN/proxy tun device "
                                            "(source {}) — a phone on the same WiFi cannot be reached at all",
                                            "到 iPhone 的连接被 VPN/代理的虚拟网卡接管（源地址 {}）——这会让同一 WiFi "
                                            "下的手机完全连不上")),
                     r.route_source),
         pick_text("turn off TUN mode in Clash / Mihomo / sing-box, or exempt the LAN in its config: add "
                   "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve to rules and route-exclude-address: [192.168.0.0/16] "
                   "to tun",
                   "关掉 Clash / Mihomo / sing-box 等的 TUN（虚拟网卡）模式，或在配置里把局域网直连：rules 加 "
                   "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve，tun 加 route-exclude-address: [192.168.0.0/16]")});
  }
  if (r.probe == DoctorProbe::Closed) {
    findings.push_back(
        {std::string(pick_text("nothing on the iPhone's network is advertising Myrtlewave",
                               "iPhone 所在网段没有任何设备在广播 Myrtlewave")),
         pick_text("check the iPhone and this PC are on the same WiFi (not a guest network — those are isolated by "
                   "default); on the iPhone open Settings → Privacy & Security → Local Network and allow Myrtlewave; "
                   "then tap \"Start\" in the app again",
                   "确认 iPhone 与本机连的是同一个 WiFi（不是访客网络——访客网默认与主网隔离）；在 iPhone 打开 设置 → "
                   "隐私与安全性 → 本地网络，允许 Myrtlewave；再回到 app 点「开始推流」")});
  } else if (r.probe == DoctorProbe::NotProbed && r.advertised.empty() && !r.target_probed) {
    findings.push_back(
        {std::string(pick_text("mDNS found nothing", "mDNS 什么都没发现")),
         pick_text("no _myrtlewave._tcp advertisement reached this PC: the iPhone may be on a different subnet, or a "
                   "proxy/firewall is blocking multicast. Check the phone and this PC are on the same Wi-Fi, and if a "
                   "proxy is running, route the LAN directly.",
                   "本机没有收到任何 _myrtlewave._tcp 广播：iPhone 可能不在本机所在网段，或代理/防火墙拦了组播。"
                   "确认手机和这台电脑在同一个 WiFi；若开着代理，把局域网设为直连。")});
  }
  if (findings.empty()) {
    output.out("");
    output.out(pick_text("Nothing wrong here — the network and the phone look fine.",
                         "没发现问题 —— 网络和手机都正常。"));
    return 0;
  }
  output.out("");
  for (std::size_t i = 0; i < findings.size(); ++i) {
    output.out(fmt::format("{}. {}", i + 1, findings[i].title));
    output.out(fmt::format("   → {}", findings[i].advice));
    output.out("");
  }
  return 1;
}

asio::awaitable<int> run_doctor(std::optional<std::string> target, LoopOutput output, DoctorSettings settings) {
  output.out(fmt::format("Myrtlewave doctor {}",
                         pick_text("— why the iPhone will not connect", "— 诊断为什么 iPhone 连不上")));
  output.out("");
  DoctorReport report;
  report.own = discovery::default_route_sources();
  // A target that does not parse counts as none, silently.
  const auto endpoint = target ? parse_doctor_target(*target) : std::nullopt;
  if (endpoint) {
    report.target = *target;
    const Route route = route_toward(*endpoint, report.own);
    report.route = route.kind;
    report.route_source = route.source;
    const bool open = co_await discovery::connect_with_timeout(settings.probe_limit, endpoint->address().to_string(),
                                                               endpoint->port());
    report.probe = open ? DoctorProbe::Open : DoctorProbe::Closed;
    report.target_probed = true;
  } else {
    auto executor = co_await asio::this_coro::executor;
    auto browse = discovery::start_phone_browse(executor, discovery::kPhoneServiceType, settings.browse_options);
    if (browse) {
      const auto deadline = Clock::now() + settings.browse_window;
      for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) break;
        auto event = browse->recv_blocking(left);
        if (!event) {
          if (event.error() == RecvStatus::Closed) break;
          continue;
        }
        if (const auto* found = std::get_if<discovery::BrowseFound>(&*event)) {
          std::string entry = advertised_entry(found->phone);
          if (std::find(report.advertised.begin(), report.advertised.end(), entry) == report.advertised.end())
            report.advertised.push_back(std::move(entry));
        }
      }
    }
    // The browse ends here, before the report.
  }
  report.adapters = discovery::list_adapters();
  co_return print_doctor_report(report, output);
}

}  // namespace mw::app
