// Whatever a message decodes to must, once encoded, decode to the same message and encode to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mw/discovery/mdns_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mw::discovery::mdns;
  const auto first = decode_message({data, size});
  if (!first) return 0;
  for (const auto& rr : first->answers) (void)rr.key();
  const auto wire = encode_message(*first);
  if (!wire) return 0;  // e.g. compressed input that no longer fits uncompressed
  const auto second = decode_message(*wire);
  if (!second || *second != *first) std::abort();
  const auto again = encode_message(*second);
  if (!again || *again != *wire) std::abort();
  return 0;
}
