#include "mw/vmic/feed.hpp"


#include <chrono>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "mw/base/text.hpp"
#include "mw/win/wave_in.hpp"
#include "mw/win/thread_description.hpp"

namespace mw::vmic {

namespace {

constexpr std::string_view kMicrophoneName = "Myrtlewave Microphone";
constexpr auto kIdleSleep = std::chrono::milliseconds(5);

void mic_ring_feed_thread(audio::SharedSampleQueue tap, MicRingWriter writer, std::shared_ptr<std::atomic<bool>> stop) {
  (void)win::set_thread_description(u"mw-vmic-ring");
  std::vector<std::int16_t> scratch(kFeedChunkSamples);
  while (!stop->load(std::memory_order_relaxed)) {
    if (!feed_one_chunk(*tap, writer, scratch)) std::this_thread::sleep_for(kIdleSleep);
  }
  // The writer and this reference to the tap go with the thread.
}

}  // namespace

bool find_virtual_mic_endpoint() {
  const win::UINT count = win::wave_in_get_num_devs();
  for (win::UINT i = 0; i < count; ++i) {
    win::WAVEINCAPSW caps{};
    if (win::wave_in_get_dev_caps_w(i, &caps, sizeof caps) != win::mmsyserr_noerror) continue;
    std::u16string_view name(caps.szPname, 32);
    name = name.substr(0, name.find(u'\0'));
    const std::string text = mw::utf16_to_utf8_lossy(name);
    if (mw::ascii_lower(trim_white_space(text)) == mw::ascii_lower(kMicrophoneName)) return true;
  }
  return false;
}

bool feed_one_chunk(audio::SampleQueue& tap, MicRingWriter& writer, std::vector<std::int16_t>& scratch) {
  const std::size_t waiting = tap.size();
  if (waiting == 0) return false;
  const std::size_t n = std::min(waiting, kFeedChunkSamples);
  scratch.resize(n);
  tap.pull(scratch);
  // Samples are stored little-endian, which is this machine's order.
  write_mic_ring(writer, {reinterpret_cast<const std::uint8_t*>(scratch.data()), n * sizeof(std::int16_t)});
  return true;
}

MicRingFeed& MicRingFeed::operator=(MicRingFeed&& o) noexcept {
  if (this != &o) {
    stop();
    stop_ = std::move(o.stop_);
    thread_ = std::move(o.thread_);
  }
  return *this;
}

MicRingFeed::~MicRingFeed() { stop(); }

void MicRingFeed::stop() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

std::optional<MicRingFeed> start_mic_ring_feed(audio::SharedSampleQueue tap) {
  auto writer = create_mic_ring(kFeedSampleRate, kFeedChannels, kFeedCapacity);
  if (!writer) return std::nullopt;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread(mic_ring_feed_thread, std::move(tap), std::move(*writer), stop);
    return MicRingFeed(std::move(stop), std::move(thread));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace mw::vmic
