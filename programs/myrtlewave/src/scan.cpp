// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "mw/app/scan.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "mw/app/language.hpp"
#include "mw/discovery/adapters.hpp"
#include "mw/discovery/scan.hpp"

namespace mw::app {

ScanSettings system_scan_settings() {
  ScanSettings s;
  s.lan_addresses = [] { return discovery::local_ipv4_texts(); };
  return s;
}

boost::asio::awaitable<int> run_scan(std::optional<std::string> subnet, LoopOutput output, ScanSettings settings) {
  std::vector<std::string> seeds;
  if (subnet) {
    seeds.push_back(*subnet);
  } else {
    seeds = settings.lan_addresses();
    if (seeds.empty()) {
      output.err(pick_text("Could not determine this PC's LAN address (are you online?)",
                           "无法确定本机的局域网地址（是本机没联网吗？）"));
      co_return 1;
    }
    output.out(fmt::format("{} {}", pick_text("This PC's LAN address(es):", "本机局域网地址："),
                           fmt::join(seeds, ", ")));
  }

  bool found_any = false;
  for (const std::string& seed : seeds) {
    std::vector<std::string> hosts = discovery::parse_subnet24(seed);
    if (hosts.empty()) {
      output.out(fmt::format("  {}: {}", seed, pick_text("not a usable /24 — skipped", "不是可用的 /24 —— 已跳过")));
      continue;
    }
    const std::string prefix = hosts.front().substr(0, hosts.front().rfind('.'));
    output.out(fmt::format("{} {}/24 {} {} ({} hosts, ~4s) …", pick_text("Scanning", "正在扫描"), prefix,
                           pick_text("for port", "查找端口"), settings.port, hosts.size()));
    const auto found =
        co_await discovery::scan_hosts(std::move(hosts), settings.port, settings.host_limit, settings.permits);
    if (found.empty()) {
      output.out(fmt::format("  {}", fmt::format(fmt::runtime(pick_text("no device on {} found in this subnet",
                                                                         "本网段没有设备监听 {}")),
                                                 settings.port)));
      continue;
    }
    found_any = true;
    for (const std::string& host : found) {
      output.out(fmt::format("  FOUND  {}:{}", host, settings.port));
      output.out(fmt::format("         {}",
                             fmt::format(fmt::runtime(pick_text("→ connect with:  myrtlewave --connect {}:{}",
                                                                "→ 连接： myrtlewave --connect {}:{}")),
                                         host, settings.port)));
    }
  }
  if (found_any) co_return 0;
  output.out("");
  output.out(pick_text("Nothing found. Likely causes, in order:", "什么都没找到。可能的原因，按可能性排序："));
  output.out(pick_text("  1. The iPhone's Myrtlewave app is not open + streaming",
                       "  1. iPhone 上的 Myrtlewave 没有打开「开始推流」"));
  output.out(pick_text("  2. The iPhone is on a different WiFi / band", "  2. iPhone 连的是另一个 WiFi / 另一个频段"));
  output.out(pick_text("  3. This router has AP isolation ON (clients can't see each other)",
                       "  3. 路由器开了 AP 隔离（客户端之间互相不可见）"));
  output.out(pick_text("     → turn off 'AP isolation / wireless isolation' in the router settings",
                       "     → 在路由器设置里关掉「AP 隔离 / 无线隔离」"));
  co_return 1;
}

}  // namespace mw::app
