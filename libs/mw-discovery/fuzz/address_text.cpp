// Typed and stored address texts through the parsers: they must never crash, and what they
// accept must hold together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mw/discovery/adapters.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace mw::discovery;

  const auto hosts = parse_subnet24(text);
  if (!hosts.empty() && hosts.size() != 253 && hosts.size() != 254) std::abort();
  for (const auto& h : hosts) {
    if (!is_lan_address(h) && !h.starts_with("127.") && !h.starts_with("169.254.")) std::abort();
  }

  if (const auto hp = parse_host_port(text, 8765); hp && hp->first.empty()) std::abort();
  (void)is_lan_address(text);
  (void)is_virtual_adapter(text);
  return 0;
}
