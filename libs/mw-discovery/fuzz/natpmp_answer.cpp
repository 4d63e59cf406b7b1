// Router answers through the NAT-PMP checks: never a crash, and what passes holds together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "mw/discovery/natpmp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mw::discovery;
  const std::span<const std::uint8_t> answer(data, size);
  if (const auto port = check_mapping_answer(answer, kNatPmpOpMapTcp, 8766)) {
    if (size < 16 || answer[0] != 0 || answer[1] != 130 || *port == 0) std::abort();
    if (answer[8] != 0x22 || answer[9] != 0x3E) std::abort();
  }
  if (const auto address = check_address_answer(answer)) {
    if (size < 12 || answer[1] != 128 || address->is_unspecified()) std::abort();
  }
  return 0;
}
