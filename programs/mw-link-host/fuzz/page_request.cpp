// Feeds arbitrary bytes to the page server's request reader in the chunk sizes the bytes
// themselves choose, then answers what was read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mw/link/page_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  mw::link::RequestReader reader;
  auto step = mw::link::RequestReader::Step::NeedMore;
  while (!bytes.empty() && step == mw::link::RequestReader::Step::NeedMore) {
    const auto part = bytes.substr(0, chunk);
    bytes.remove_prefix(part.size());
    step = reader.feed(part);
  }
  if (step == mw::link::RequestReader::Step::NeedMore) step = reader.end_of_stream();
  mw::link::StatsSlot stats;
  if (step == mw::link::RequestReader::Step::Request) {
    const auto& request = reader.request();
    if (request.body.size() > request.content_length || request.content_length > mw::link::kPageBodyLimit)
      __builtin_trap();
    const auto response = mw::link::answer_request(request, stats, "page");
    (void)response.head();
  } else if (step == mw::link::RequestReader::Step::Answer) {
    (void)mw::link::answer_early(reader.answer_status()).head();
  }
  return 0;
}
