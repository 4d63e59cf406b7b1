#include "mw/natpmp_gw/gateway.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>

#include <fmt/format.h>

namespace mw::natpmp_gw {
namespace {

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v >> 16);
  put16(b, at + 2, v & 0xFFFF);
}
std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{get16(b, at)} << 16) | get16(b, at + 2);
}

std::string text_of(const sockaddr_in& a) {
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
  return fmt::format("{}:{}", buf, ntohs(a.sin_port));
}

}  // namespace

std::optional<Fault> parse_fault(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Fault>, 9> kNames{{
      {"none", Fault::None},
      {"silence", Fault::Silence},
      {"late", Fault::Late},
      {"result2", Fault::Result2},
      {"wrong-port", Fault::WrongPort},
      {"short", Fault::Short},
      {"bad-opcode", Fault::BadOpcode},
      {"foreign", Fault::Foreign},
      {"zero-address", Fault::ZeroAddress},
  }};
  for (const auto& [n, f] : kNames)
    if (n == name) return f;
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> answer_request(std::span<const std::uint8_t> request,
                                                        const GatewayConfig& config) {
  if (config.fault == Fault::Silence || request.size() < 2 || request[0] != 0) return std::nullopt;
  const std::uint8_t op = request[1];
  const std::uint16_t result = config.fault == Fault::Result2 ? 2 : 0;
  const std::uint8_t answer_op = static_cast<std::uint8_t>(128 + op + (config.fault == Fault::BadOpcode ? 1 : 0));
  if (op == 0) {
    std::vector<std::uint8_t> a(12, 0);
    a[1] = answer_op;
    put16(a, 2, result);
    put32(a, 4, config.epoch);
    const std::uint32_t external = config.fault == Fault::ZeroAddress ? 0 : ntohl(config.external);
    put32(a, 8, external);
    return a;
  }
  if ((op == 1 || op == 2) && request.size() >= 12) {
    const std::uint16_t internal = get16(request, 4);
    std::vector<std::uint8_t> a(16, 0);
    a[1] = answer_op;
    put16(a, 2, result);
    put32(a, 4, config.epoch);
    put16(a, 8, config.fault == Fault::WrongPort ? static_cast<std::uint16_t>(internal + 1) : internal);
    put16(a, 10, get16(request, 6));
    put32(a, 12, get32(request, 8));
    if (config.fault == Fault::Short) a.resize(12);
    return a;
  }
  return std::nullopt;
}

std::string describe_request(std::span<const std::uint8_t> request, const sockaddr_in& from) {
  if (request.size() >= 2 && request[0] == 0 && request[1] == 0)
    return fmt::format("request op=0 from={}", text_of(from));
  if (request.size() >= 12 && request[0] == 0 && (request[1] == 1 || request[1] == 2))
    return fmt::format("request op={} internal={} external={} lifetime={} from={}", request[1], get16(request, 4),
                       get16(request, 6), get32(request, 8), text_of(from));
  return fmt::format("request bytes={} from={}", request.size(), text_of(from));
}

Gateway::Gateway(in_addr_t address, std::uint16_t port, GatewayConfig config,
                 std::function<void(const std::string&)> on_request)
    : config_(config), on_request_(std::move(on_request)) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  const int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = address;
  at.sin_port = htons(port);
  socklen_t len = sizeof at;
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(at.sin_port);
  thread_ = std::thread([this] { serve(); });
}

Gateway::~Gateway() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void Gateway::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    std::array<std::uint8_t, 1100> buffer{};
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) continue;
    const std::span<const std::uint8_t> request(buffer.data(), static_cast<std::size_t>(n));
    ++requests_;
    if (on_request_) on_request_(describe_request(request, from));
    const auto answer = answer_request(request, config_);
    if (!answer) continue;
    if (config_.fault == Fault::Late) std::this_thread::sleep_for(std::chrono::milliseconds(config_.late_ms));
    int out = fd_;
    if (config_.fault == Fault::Foreign) {
      out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in source{};
      source.sin_family = AF_INET;
      source.sin_addr.s_addr = config_.foreign_from;
      if (out < 0 || ::bind(out, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
        if (out >= 0) ::close(out);
        continue;
      }
    }
    ::sendto(out, answer->data(), answer->size(), 0, reinterpret_cast<const sockaddr*>(&from), len);
    if (out != fd_) ::close(out);
  }
}

}  // namespace mw::natpmp_gw
