#include "mw/app/status_text.hpp"

#include <charconv>
#include <cstdio>

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

#include "mw/app/language.hpp"
#include "mw/base/log_text.hpp"
#include "mw/discovery/adapters.hpp"

namespace mw::app {
namespace {

using namespace net::status;
namespace ip = boost::asio::ip;

std::string_view pick(bool chinese, std::string_view english, std::string_view zh) {
  return chinese ? zh : english;
}

std::string marks(const Live& live) {
  std::string out;
  if (!live.verified) out += pick_text(" (unverified)", "（未验证身份）");
  if (!live.encrypted) out += pick_text(" (unencrypted)", "（未加密）");
  return out;
}

}  // namespace

std::string failure_reason_text(std::string_view reason) {
  if (reason.empty()) return std::string(pick_text("the connection failed", "连接失败"));
  if (reason == "The connection was lost")
    return std::string(pick_text(
        "The connection dropped. This is usually a Wi-Fi blip and the receiver reconnects on its "
        "own; if it keeps failing, hit Reconnect in the tray.",
        "连接中断了。多数是一次 WiFi 抖动，接收端会自动重连；若一直不好，在托盘里点「重新连接」。"));
  if (reason == "Could not reach the iPhone")
    return std::string(pick_text(
        "Could not reach the iPhone. Check the phone and this PC are on the same Wi-Fi, and that "
        "Myrtlewave is open with \"Start streaming\" tapped on the phone; then hit Reconnect in "
        "the tray menu.",
        "连不上 iPhone。确认手机和这台电脑在同一个 WiFi，且手机上的 Myrtlewave 已打开、已点「开始推流」；"
        "然后在托盘菜单里点「重新连接」。"));
  if (reason == "Could not verify the iPhone")
    return std::string(pick_text(
        "Something answered on the phone's port that could not prove it is your iPhone (another "
        "program on the network may be impersonating it). The connection was refused. If it is "
        "your own phone, remove and re-pair it.",
        "已连接的对象无法证明它是你的 iPhone（可能同一网络里有程序在冒充）。已拒绝连接。若是你自己的手机，"
        "删除配对后重新配对。"));
  if (reason == "The iPhone denied the connection")
    return std::string(pick_text("The iPhone declined the connection", "iPhone 拒绝了连接"));
  if (reason == "The iPhone disconnected this computer")
    return std::string(pick_text(
        "This computer was disconnected on the iPhone. Pick it again under \"Choose a computer\" "
        "on the phone, or hit Reconnect in the tray.",
        "这台电脑已在 iPhone 上被断开。在 iPhone 的「选择电脑」里重新点一下这台，或在托盘里点「重新连接」。"));
  std::fprintf(stderr, "[status] unmapped failure reason: %s\n", escape_for_log(reason).c_str());
  return std::string(
      pick_text("the connection failed — see the log for details", "连接失败（详情见日志）"));
}

std::string status_line(const net::ConnectionStatus& status, bool video_arrived) {
  struct Visitor {
    bool video;
    std::string operator()(const Looking&) const {
      return fmt::format("[LOOKING]  {}", pick_text("searching for an iPhone…", "正在搜索 iPhone…"));
    }
    std::string operator()(const Connecting& s) const {
      return fmt::format("[CONNECTING]  {}{}…", pick_text("connecting to ", "正在连接 "), s.name);
    }
    std::string operator()(const Handshaking& s) const {
      return fmt::format("[CONNECTING]  {}{}…", pick_text("handshaking with ", "正在握手 "), s.name);
    }
    std::string operator()(const AwaitingApproval& s) const {
      return chinese_ui() ? fmt::format("[APPROVAL]  请在 iPhone 上允许「{}」", s.name)
                          : fmt::format("[APPROVAL]  Allow \"{}\" on the iPhone", s.name);
    }
    std::string operator()(const InUse& s) const {
      if (chinese_ui())
        return fmt::format(
            "[IN USE]  这台 iPhone 正被 {} 使用。\n"
            "           在那台电脑上断开（Mac：菜单栏 → Myrtlewave → 断开连接；\n"
            "           Windows：托盘 → Myrtlewave → 断开连接），或者在 iPhone 的\n"
            "           「选择电脑」里直接切到这台电脑；单独点重试不会成功。",
            s.owner);
      return fmt::format(
          "[IN USE]  This iPhone is being used by {}.\n"
          "           Disconnect it there (Mac: menu bar → Myrtlewave → Disconnect;\n"
          "           Windows: tray → Myrtlewave → Disconnect), or pick this PC in\n"
          "           the iPhone's \"Choose a Computer\" list. Retry on its own will\n"
          "           keep failing.",
          s.owner);
    }
    std::string operator()(const Live& s) const {
      if (!video)
        return fmt::format("[LIVE]  {}{} — {}", pick_text("connected, ", "已连接，"), s.name,
                           pick_text("waiting for video…", "等待画面…"));
      return fmt::format("[LIVE]  {}{}{}", pick_text("streaming from ", "正在投屏 "), s.name,
                         marks(s));
    }
    std::string operator()(const Offline& s) const {
      return fmt::format("[OFFLINE]  {}", failure_reason_text(s.reason));
    }
  };
  return std::visit(Visitor{video_arrived}, status);
}

std::string offline_hint_line() {
  return fmt::format(
      "   {}", pick_text("(choose \"Why not connected\" in the tray menu — it names the cause and "
                         "what to do)",
                         "（点托盘菜单里的「为什么连不上」—— 它会写明原因和该做什么）"));
}

std::string tray_status_text(const net::ConnectionStatus& status, bool video_arrived) {
  struct Visitor {
    bool video;
    std::string operator()(const Looking&) const {
      return std::string(pick_text("Waiting for an iPhone…", "等待 iPhone…"));
    }
    std::string operator()(const Connecting& s) const {
      return fmt::format("{}{}…", pick_text("Connecting to ", "正在连接 "), s.name);
    }
    std::string operator()(const Handshaking& s) const {
      return fmt::format("{}{}…", pick_text("Connecting to ", "正在连接 "), s.name);
    }
    std::string operator()(const AwaitingApproval& s) const {
      return chinese_ui() ? fmt::format("请在 iPhone 上允许「{}」", s.name)
                          : fmt::format("Allow \"{}\" on the iPhone", s.name);
    }
    std::string operator()(const InUse& s) const {
      return fmt::format("{}{}{}", pick_text("In use by ", "已被 "), s.owner, pick_text("", " 占用"));
    }
    std::string operator()(const Live& s) const {
      const auto prefix = pick_text("Streaming from ", "正在投屏 ");
      if (!video)
        return fmt::format("{}{} {} {}", prefix, s.name, "—",
                           pick_text("connected, waiting for video…", "已连接，等待画面…"));
      if (s.round_trip_ms > 0)
        return fmt::format("{}{} · {} ms{}", prefix, s.name, s.round_trip_ms, marks(s));
      return fmt::format("{}{}{}", prefix, s.name, marks(s));
    }
    std::string operator()(const Offline& s) const { return failure_reason_text(s.reason); }
  };
  return std::visit(Visitor{video_arrived}, status);
}

RouteProbe system_route_probe() {
  return RouteProbe{[] { return discovery::default_route_sources(); },
                    [](const ip::udp::endpoint& e) { return discovery::local_address_toward(e); }};
}

RouteVerdict diagnose_route(const net::ConnectionDiagnostics& diagnosis, const RouteProbe& probe) {
  if (!diagnosis.address) return route::Undetermined{};
  const std::string_view text = *diagnosis.address;
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return route::Undetermined{};
  boost::system::error_code ec;
  const auto host = ip::make_address(std::string(text.substr(0, colon)), ec);
  if (ec) return route::Undetermined{};
  std::string_view port_text = text.substr(colon + 1);
  if (port_text.starts_with('+')) port_text.remove_prefix(1);
  if (port_text.empty() || port_text.size() > 5) return route::Undetermined{};
  unsigned port = 0;
  auto [end, perr] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (perr != std::errc() || end != port_text.data() + port_text.size() || port > 65535)
    return route::Undetermined{};
  const auto own = probe.own_source_addresses();
  const auto source = probe.local_address_toward(ip::udp::endpoint(host, static_cast<unsigned short>(port)));
  if (!source) return route::Undetermined{};
  for (const auto& a : own)
    if (a == *source) return route::Direct{};
  return route::Tunnel{*source};
}

std::string verdict_text(const net::ConnectionDiagnostics& d, const RouteVerdict& route) {
  if (const auto* t = std::get_if<route::Tunnel>(&route))
    return chinese_ui() ? fmt::format("被 VPN/代理接管（{}）", t->source.to_string())
                        : fmt::format("a VPN/proxy tunnel took the route ({})", t->source.to_string());
  struct Visitor {
    const net::ConnectionDiagnostics& d;
    std::string operator()(const Looking&) const {
      if (!d.phones.empty())
        return std::string(pick_text("found the iPhone, but cannot connect", "找到了 iPhone，但连不上"));
      if (d.misses != 0)
        return std::string(pick_text("no iPhone found (local network already scanned)",
                                     "没找到 iPhone（已扫过局域网）"));
      return std::string(pick_text("no iPhone found", "没找到 iPhone"));
    }
    std::string operator()(const Connecting&) const { return std::string(pick_text("connecting", "正在连接")); }
    std::string operator()(const Handshaking&) const { return std::string(pick_text("connecting", "正在连接")); }
    std::string operator()(const AwaitingApproval&) const {
      return std::string(pick_text("waiting for you to tap Allow", "等你在 iPhone 上点「允许」"));
    }
    std::string operator()(const InUse& s) const {
      return chinese_ui() ? fmt::format("iPhone 正被「{}」使用", s.owner)
                          : fmt::format("the iPhone is in use by {}", s.owner);
    }
    std::string operator()(const Live&) const { return std::string(pick_text("connected", "已连接")); }
    std::string operator()(const Offline&) const {
      return std::string(pick_text("the connection failed", "连接失败"));
    }
  };
  return std::visit(Visitor{d}, d.status);
}

std::string connection_status_report(const net::ConnectionDiagnostics& d, const RouteVerdict& route,
                                     bool zh) {
  std::string out;
  out += pick(zh, "Myrtlewave connection", "Myrtlewave 连接状态");
  out += "\n\n";
  out += pick(zh, "Right now: ", "当前状态：");
  struct Now {
    const net::ConnectionDiagnostics& d;
    bool zh;
    std::string operator()(const Looking&) const {
      return std::string(d.phones.empty() ? pick(zh, "Looking for your iPhone", "正在寻找 iPhone")
                                          : pick(zh, "Disconnected", "已断开"));
    }
    std::string operator()(const Connecting& s) const {
      return zh ? fmt::format("正在连接 {}", s.name) : fmt::format("Connecting to {}", s.name);
    }
    std::string operator()(const Handshaking& s) const {
      return zh ? fmt::format("正在连接 {}", s.name) : fmt::format("Connecting to {}", s.name);
    }
    std::string operator()(const AwaitingApproval& s) const {
      return zh ? fmt::format("等待你在 iPhone 上允许「{}」", s.name)
                : fmt::format("Waiting for you to allow {} on the iPhone", s.name);
    }
    std::string operator()(const InUse& s) const {
      return zh ? fmt::format("iPhone 正被「{}」使用", s.owner)
                : fmt::format("The iPhone is in use by {}", s.owner);
    }
    std::string operator()(const Live& s) const {
      return s.round_trip_ms > 0 ? fmt::format("{} - {} ms", s.name, s.round_trip_ms) : s.name;
    }
    std::string operator()(const Offline& s) const {
      return zh ? fmt::format("连接失败：{}", s.reason) : fmt::format("Connection failed: {}", s.reason);
    }
  };
  out += std::visit(Now{d, zh}, d.status);
  out += '\n';

  if (const auto* t = std::get_if<route::Tunnel>(&route)) {
    out += '\n';
    out += pick(zh, "Most likely cause: a VPN or proxy tunnel is taking over the route to your phone.",
                "最可能的原因：到手机的连接被 VPN / 代理的虚拟网卡接管了。");
    out += '\n';
    out += t->source.to_string();
    out += '\n';
    out += pick(zh,
                "What to do: turn off TUN mode in Clash / Mihomo / sing-box, or route the local "
                "network directly:\n  rules: IP-CIDR,192.168.0.0/16,DIRECT,no-resolve\n  tun:\n"
                "    route-exclude-address: [192.168.0.0/16]",
                "要做什么：关掉 Clash / Mihomo / sing-box 等的「TUN（虚拟网卡）」模式；或在它的配置里把局域网设为直连：\n"
                "  rules: IP-CIDR,192.168.0.0/16,DIRECT,no-resolve\n  tun:\n"
                "    route-exclude-address: [192.168.0.0/16]");
    out += "\n\n";
  }

  std::vector<std::pair<std::string, std::string>> pairs;
  auto add = [&](std::string problem, std::string_view remedy) {
    pairs.emplace_back(std::move(problem), std::string(remedy));
  };
  const auto* offline = std::get_if<Offline>(&d.status);
  if (std::holds_alternative<Live>(d.status)) {
  } else if (std::holds_alternative<AwaitingApproval>(d.status)) {
    add(std::string(pick(zh, "The iPhone has not accepted this computer yet.", "iPhone 还没有接受这台电脑。")),
        pick(zh, "Tap Allow on the iPhone. Needed once per iPhone, and again after the app is reinstalled.",
             "在 iPhone 上点「允许」。第一次连接、以及 iPhone 重装之后需要点一次。"));
  } else if (const auto* in_use = std::get_if<InUse>(&d.status)) {
    add(zh ? fmt::format("这台 iPhone 正被「{}」使用。", in_use->owner)
           : fmt::format("This iPhone is being used by {}.", in_use->owner),
        pick(zh, "Pick this computer in the iPhone's Choose a Computer list. Retry on its own will keep failing.",
             "请在手机「选择电脑」里切到这台电脑；单独点重试不会成功。"));
  } else if (offline && offline->reason == "The iPhone denied the connection") {
    add(std::string(pick(zh, "The iPhone declined the connection.", "iPhone 拒绝了连接。")),
        pick(zh,
             "If that was not you: remove this computer under Choose a Computer on the phone and "
             "re-pair. If you just declined, hit Reconnect again.",
             "如果这不是你点的：在 iPhone 的「选择电脑」里删掉这台电脑再重新配对；如果刚才是你拒绝的，重连一次即可。"));
  } else if (offline && offline->reason == "The iPhone disconnected this computer") {
    add(std::string(pick(zh, "This computer was disconnected on the iPhone.", "这台电脑已在 iPhone 上被断开。")),
        pick(zh, "Pick this computer again under Choose a Computer on the phone, or hit Reconnect in the tray.",
             "在 iPhone 的「选择电脑」里重新点一下这台电脑，或在托盘里点「重新连接」。"));
  } else if (offline && offline->reason == "Could not verify the iPhone") {
    add(std::string(pick(zh, "Something on the phone's port could not prove it is your iPhone.",
                         "已连接的对象无法证明它是你的 iPhone。")),
        pick(zh, "It may be another program on the network impersonating it. If it is your own phone, remove and re-pair it.",
             "可能是同一网络里的其他程序在冒充。若是你自己的手机，删除配对后重新配对。"));
  } else {
    if (!d.phones.empty()) {
      add(zh ? fmt::format("局域网里找到了 {} 台 iPhone，但没能建立连接。", d.phones.size())
             : fmt::format("Found {} iPhone(s) on this network but could not connect.", d.phones.size()),
          pick(zh, "Open Myrtlewave on the iPhone and press Start — the port only opens once streaming starts.",
               "在 iPhone 上打开 Myrtlewave 并点「开始推流」—— 端口只有在开始推流之后才会打开。"));
    } else {
      std::string problem(pick(zh, "No iPhone was discovered on this network.", "这台电脑没有发现任何 iPhone。"));
      if (d.misses != 0)
        problem += zh ? fmt::format("（已经直接扫过你的局域网 {} 次，也没找到。）", d.misses)
                      : fmt::format(" (We also scanned your local network {} times, and found nothing.)", d.misses);
      add(std::move(problem),
          pick(zh,
               "Check that the iPhone and this computer are on the same WiFi (guest networks are "
               "usually isolated), and allow Myrtlewave under Settings → Privacy → Local Network "
               "on the iPhone.\nIf this PC can reach the router but not *other devices* on the "
               "same WiFi (while another computer can), the router is isolating clients: turn off "
               "\"AP isolation / wireless isolation\", or connect this PC to the iPhone's Personal "
               "Hotspot / USB tethering — the receiver dials the hotspot gateway automatically.",
               "确认 iPhone 和这台电脑连的是同一个 WiFi（访客网络通常与主网隔离）；并在 iPhone 的「设置 → 隐私与安全性 → "
               "本地网络」里允许 Myrtlewave。\n如果这台电脑只能连上路由器、连不上同一 WiFi 下的**其它设备**（比如另一台电脑能连、"
               "这台不能），那是路由器把客户端互相隔离了：关掉路由器里的「AP 隔离 / 无线隔离」，或直接用 iPhone 的「个人热点」/USB "
               "共享——接收端在热点上会自动拨通。"));
    }
    if (d.address)
      add(zh ? fmt::format("上次成功连接：{}", *d.address)
             : fmt::format("Last successful connection: {}", *d.address),
          pick(zh, "If the iPhone's address changed, the new one is retried automatically.",
               "iPhone 换地址（换 WiFi）之后会自动用新地址重试。"));
  }
  for (const auto& [problem, remedy] : pairs) out += fmt::format("\n- {}\n  {}\n", problem, remedy);

  out += '\n';
  out += pick(zh, "Still stuck? Open Myrtlewave on the iPhone, press Start, then hit Reconnect in this menu.",
              "还是不行？在 iPhone 上打开 Myrtlewave、点「开始推流」，然后点本菜单里的「重新连接」。");
  out += '\n';
  return out;
}

std::optional<std::string> measured_rate_verdict(double claimed_fps, double claimed_kbps,
                                                 double measured_fps, double measured_kbps,
                                                 double seconds, std::uint64_t units) {
  if (seconds < 3.0 || units < 30) return std::nullopt;
  // Scaled by 5 so that "exactly 0.8 times" is not lost to rounding of 0.8.
  if (measured_fps * 5.0 >= claimed_fps * 4.0) return std::nullopt;
  return fmt::format("MEASURED {:.1f} fps / {} kbps against a claim of {} fps / {} kbps",
                     measured_fps, measured_kbps, claimed_fps, claimed_kbps);
}

}  // namespace mw::app
