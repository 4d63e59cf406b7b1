// natpmp-gw [--listen ADDR] [--port N] [--external ADDR] [--fault NAME] [--late-ms N]
//           [--foreign-from ADDR] [--hear-udp ADDR:PORT]... [--accept-tcp ADDR:PORT]...
// Serves NAT-PMP until killed; prints "natpmp-gw listening on ADDR:PORT" once, then one line
// per request. Besides, as the other hosts of a home network would, it can print every
// datagram that reaches a UDP port ("udp ADDR:PORT from=A:P PAYLOAD") and accept TCP
// connections on a port and close them at once ("tcp ADDR:PORT accepted from=A:P").
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mw/natpmp_gw/gateway.hpp"

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "natpmp-gw: %s\n", why);
  std::fprintf(stderr,
               "usage: natpmp-gw [--listen ADDR] [--port N] [--external ADDR] [--fault NAME] [--late-ms N] "
               "[--foreign-from ADDR]\nfaults: none silence late result2 wrong-port short bad-opcode foreign "
               "zero-address\n");
  std::exit(2);
}

in_addr_t address_arg(const char* text) {
  in_addr a{};
  if (::inet_pton(AF_INET, text, &a) != 1) usage("not an IPv4 address");
  return a.s_addr;
}

std::string text_of(const sockaddr_in& a) {
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
}

// "ADDR:PORT" bound as a socket of `type`; exits on failure.
int bound_socket(const std::string& spec, int type) {
  const auto colon = spec.rfind(':');
  if (colon == std::string::npos) usage("expected ADDR:PORT");
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = address_arg(spec.substr(0, colon).c_str());
  at.sin_port = htons(static_cast<std::uint16_t>(std::stoul(spec.substr(colon + 1))));
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
      (type == SOCK_STREAM && ::listen(fd, 64) != 0)) {
    std::perror(("natpmp-gw: " + spec).c_str());
    std::exit(1);
  }
  return fd;
}

void hear_udp(int fd, std::string spec) {
  for (;;) {
    char buffer[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n >= 0) say("udp " + spec + " from=" + text_of(from) + " " + std::string(buffer, static_cast<std::size_t>(n)));
  }
}

void accept_tcp(int fd, std::string spec) {
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const int c = ::accept4(fd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
    if (c < 0) continue;
    ::close(c);
    say("tcp " + spec + " accepted from=" + text_of(from));
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mw::natpmp_gw;
  GatewayConfig config;
  in_addr_t listen = htonl(INADDR_ANY);
  unsigned long port = 5351;
  std::vector<std::thread> listeners;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") usage("help");
    if (i + 1 >= argc) usage("missing value");
    const char* v = argv[++i];
    if (a == "--listen") {
      listen = address_arg(v);
    } else if (a == "--port") {
      port = std::strtoul(v, nullptr, 10);
      if (port > 65535) usage("bad port");
    } else if (a == "--external") {
      config.external = address_arg(v);
    } else if (a == "--fault") {
      const auto f = parse_fault(v);
      if (!f) usage("unknown fault");
      config.fault = *f;
    } else if (a == "--late-ms") {
      config.late_ms = std::atoi(v);
    } else if (a == "--foreign-from") {
      config.foreign_from = address_arg(v);
    } else if (a == "--hear-udp") {
      listeners.emplace_back(hear_udp, bound_socket(v, SOCK_DGRAM), std::string(v));
    } else if (a == "--accept-tcp") {
      listeners.emplace_back(accept_tcp, bound_socket(v, SOCK_STREAM), std::string(v));
    } else {
      usage("unknown option");
    }
  }
  Gateway gateway(listen, static_cast<std::uint16_t>(port), config, say);
  if (!gateway.ok()) {
    std::perror("natpmp-gw: bind");
    return 1;
  }
  char text[INET_ADDRSTRLEN] = {};
  in_addr shown{listen};
  ::inet_ntop(AF_INET, &shown, text, sizeof text);
  say(std::string("natpmp-gw listening on ") + text + ":" + std::to_string(gateway.port()));
  for (;;) ::pause();
}
