// The stand-in router's NAT-PMP side: one UDP socket, one answer (or none) per request, and a
// scripted fault.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mw::natpmp_gw {

// What a router can get wrong.
enum class Fault {
  None,
  Silence,      // never answers
  Late,         // answers after late_ms
  Result2,      // every answer carries result code 2 (not authorized)
  WrongPort,    // the mapping answer names another internal port
  Short,        // the mapping answer is cut to 12 bytes
  BadOpcode,    // the answers carry an opcode one too high
  Foreign,      // the answers leave from another local address
  ZeroAddress,  // the external address is 0.0.0.0
};

// "none", "silence", "late", "result2", "wrong-port", "short", "bad-opcode", "foreign", "zero-address".
std::optional<Fault> parse_fault(std::string_view name);

struct GatewayConfig {
  in_addr_t external = htonl(0xCB007107);  // 203.0.113.7
  Fault fault = Fault::None;
  int late_ms = 2500;
  in_addr_t foreign_from = htonl(0x7F000002);  // 127.0.0.2
  std::uint32_t epoch = 1000;
};

// The answer to one request, or nothing (an unknown version or opcode, a short request, or
// silence). Faults that change bytes are applied here.
std::optional<std::vector<std::uint8_t>> answer_request(std::span<const std::uint8_t> request,
                                                        const GatewayConfig& config);

// One line describing a request as the tool prints it: "request op=2 internal=8766
// external=8766 lifetime=1800 from=10.77.0.2:40001", or "request op=0 from=..." and
// "request bytes=N from=..." for something it cannot read.
std::string describe_request(std::span<const std::uint8_t> request, const sockaddr_in& from);

// A gateway serving on its own thread until destroyed.
class Gateway {
 public:
  // Binds address:port (port 0: any); `on_request` gets each request's line.
  Gateway(in_addr_t address, std::uint16_t port, GatewayConfig config,
          std::function<void(const std::string&)> on_request = {});
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }
  int requests() const { return requests_.load(); }

 private:
  void serve();

  int fd_ = -1;
  std::uint16_t port_ = 0;
  GatewayConfig config_;
  std::function<void(const std::string&)> on_request_;
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace mw::natpmp_gw
