// The phone's key, pointer and metadata records, decoded from the input, go through the
// statistics updates; the rows built afterwards keep their fixed shapes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "stream_figures.hpp"
#include "mw/base/text.hpp"
#include "mw/protocol/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static mw::app::StreamFigures stats;  // kept across inputs, as the main loop keeps it
  const std::span<const std::uint8_t> payload(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      if (auto key = mw::protocol::decode_key_event(payload)) mw::app::record_key(stats, *key);
      break;
    case 1:
      if (auto touch = mw::protocol::decode_touch_event(payload)) mw::app::record_pointer(stats, *touch);
      break;
    case 2:
      if (auto metadata = mw::protocol::decode_stream_metadata(payload)) mw::app::record_metadata(stats, *metadata);
      break;
    case 3:
      for (std::uint8_t b : payload) mw::app::push_latency(stats, b * 997u);
      mw::app::count_frame(stats, size);
      break;
  }
  if (stats.latency_samples.size() > 30) __builtin_trap();
  for (const auto& [label, value] : mw::app::build_stats_rows(stats, std::nullopt)) {
    if (!mw::is_valid_utf8(label) || !mw::is_valid_utf8(value)) __builtin_trap();
  }
  if (mw::count_code_points(mw::app::latency_graph(stats.latency_samples)) != 12) __builtin_trap();
  return 0;
}
