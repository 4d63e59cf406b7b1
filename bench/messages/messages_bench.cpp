// Decoding cost of the bodies that arrive most often: a trackpad step (one per touch sample)
// and the camera stream's metadata (with its parameter sets).
#include <benchmark/benchmark.h>

#include <string_view>

#include "mw/base/bytes.hpp"
#include "mw/protocol/input_messages.hpp"
#include "mw/protocol/media_messages.hpp"

namespace {

constexpr std::string_view kTouchBody =
    R"({"phase":"move","x":412.5,"y":233.25,"dx":1.75,"dy":-0.5,"modifiers":0,)"
    R"("clickCount":1,"timestampMicros":1718000000123456})";

constexpr std::string_view kMetadataBody =
    R"({"version":1,"deviceName":"Pixel 8","width":1920,"height":1080,"fps":30,)"
    R"("bitrateBps":6000000,"codec":"h264","sps":"Z2QAKKzZQHgCJ+XARAAAAwAEAAADAPA8YMZY",)"
    R"("pps":"aOvjyyLA"})";

void BM_DecodeTouchEvent(benchmark::State& state) {
  const auto payload = mw::as_bytes(kTouchBody);
  for (auto _ : state) {
    auto event = mw::protocol::decode_touch_event(payload);
    benchmark::DoNotOptimize(event);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_DecodeTouchEvent);

void BM_DecodeStreamMetadata(benchmark::State& state) {
  const auto payload = mw::as_bytes(kMetadataBody);
  for (auto _ : state) {
    auto metadata = mw::protocol::decode_stream_metadata(payload);
    benchmark::DoNotOptimize(metadata);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_DecodeStreamMetadata);

}  // namespace

BENCHMARK_MAIN();
