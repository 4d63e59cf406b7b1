#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "mw/audio/player.hpp"
#include "mw/audio/sample_queue.hpp"

namespace mw::audio {

// ---- SampleQueue ----------------------------------------------------------------------------

void SampleQueue::push(std::span<const std::int16_t> samples) {
  const std::size_t cap = ring_.size();
  std::lock_guard lock(mutex_);
  if (samples.empty()) return;
  pushed_ += samples.size();
  packet_ends_.push_back(pushed_);
  // Only the newest `cap` samples can survive the trim; older ones never need copying.
  if (samples.size() >= cap) {
    std::memcpy(ring_.data(), samples.data() + (samples.size() - cap), cap * sizeof(std::int16_t));
    head_ = 0;
    count_ = cap;
    forget_played_ends();
    return;
  }
  const std::size_t overflow = count_ + samples.size() > cap ? count_ + samples.size() - cap : 0;
  head_ = (head_ + overflow) % cap;
  count_ -= overflow;
  std::size_t tail = (head_ + count_) % cap;
  const std::size_t first = std::min(samples.size(), cap - tail);
  std::memcpy(ring_.data() + tail, samples.data(), first * sizeof(std::int16_t));
  std::memcpy(ring_.data(), samples.data() + first, (samples.size() - first) * sizeof(std::int16_t));
  count_ += samples.size();
  forget_played_ends();
}

void SampleQueue::forget_played_ends() {
  const std::uint64_t oldest = pushed_ - count_;
  while (!packet_ends_.empty() && packet_ends_.front() <= oldest) packet_ends_.pop_front();
}

DroppedAudio SampleQueue::drop_oldest(std::size_t keep) {
  std::lock_guard lock(mutex_);
  if (count_ <= keep) return {};
  forget_played_ends();
  // The newest push ends at pushed_, where nothing remains: some end always qualifies.
  DroppedAudio dropped;
  std::uint64_t cut = pushed_;
  for (const std::uint64_t end : packet_ends_) {
    ++dropped.packets;
    if (pushed_ - end <= keep) {
      cut = end;
      break;
    }
  }
  dropped.samples = static_cast<std::size_t>(cut - (pushed_ - count_));
  head_ = (head_ + dropped.samples) % ring_.size();
  count_ -= dropped.samples;
  forget_played_ends();
  return dropped;
}

void SampleQueue::pull(std::span<std::int16_t> dest) {
  const std::size_t cap = ring_.size();
  std::lock_guard lock(mutex_);
  const std::size_t take = std::min(dest.size(), count_);
  const std::size_t first = std::min(take, cap - head_);
  std::memcpy(dest.data(), ring_.data() + head_, first * sizeof(std::int16_t));
  std::memcpy(dest.data() + first, ring_.data(), (take - first) * sizeof(std::int16_t));
  std::fill(dest.begin() + static_cast<std::ptrdiff_t>(take), dest.end(), std::int16_t{0});
  head_ = (head_ + take) % cap;
  count_ -= take;
}

std::size_t SampleQueue::size() const {
  std::lock_guard lock(mutex_);
  return count_;
}

// ---- Resampler ------------------------------------------------------------------------------

Resampler Resampler::for_rate(std::uint32_t output_rate) {
  Resampler r;
  r.step = 48000.0 / static_cast<double>(output_rate == 0 ? 1 : output_rate);
  return r;
}

void Resampler::convert(std::span<const std::int16_t> x, std::vector<std::int16_t>& out) {
  const std::size_t n = x.size();
  if (n == 0) return;
  const double limit = static_cast<double>(n);
  // Every output is written through a pointer into room made beforehand: `push_back` keeps the
  // size in memory and checks the capacity for each sample. The running sum below stays within
  // a few ulps of position + i * step, so one more output than that product gives is the most.
  const std::size_t base = out.size();
  const std::size_t room = position <= limit ? static_cast<std::size_t>((limit - position) / step) + 3 : 0;
  out.resize(base + room);
  std::int16_t* const dst = out.data() + base;
  std::size_t made = 0;
  // The position stays a running sum (as it always was), so the output is the same to the bit.
  double p = position;
  while (p <= limit && made < room) {
    // p never goes below 0 (each packet ends beyond its last sample), so a cast is its floor.
    const auto k = static_cast<std::size_t>(p);
    const double f = p - static_cast<double>(k);
    const double a = k == 0 ? last_sample : x[k - 1];
    const double b = k < n ? x[k] : x[n - 1];
    const double v = a + (b - a) * f;
    // Halves away from zero, without a branch: which way a sample rounds is as good as random,
    // and mispredicted jumps were most of this loop's time.
    auto r = static_cast<std::int64_t>(v);  // toward zero
    const double rest = v - static_cast<double>(r);
    r += static_cast<std::int64_t>(rest >= 0.5) - static_cast<std::int64_t>(rest <= -0.5);
    dst[made++] = static_cast<std::int16_t>(std::clamp<std::int64_t>(r, -32768, 32767));
    p += step;
  }
  out.resize(base + made);
  last_sample = x[n - 1];
  position = p - limit;
}

// ---- AudioPlayer ----------------------------------------------------------------------------

float packet_level(std::span<const std::int16_t> samples) {
  if (samples.empty()) return 0.0f;
  // Summed as integers, which vectorises. Below 2^23 samples (any packet) every partial sum is
  // under 2^53, so this is exactly the sum a double-precision loop gives.
  std::int64_t sum = 0;
  for (const std::int16_t s : samples) sum += std::int32_t{s} * std::int32_t{s};
  return static_cast<float>(std::sqrt(static_cast<double>(sum) / static_cast<double>(samples.size())) *
                            (1.0 / 32768.0));
}

AudioPlayer start_audio_player(OutputHost& host, const std::optional<std::string>& device,
                               AudioLineSink lines) {
  AudioPlayer player;
  if (auto decoder = make_opus_decoder(48000, 1)) player.opus_decoder.emplace(std::move(*decoder));
  auto opened = open_output_stream(host, device, player.queue, player.muted, lines);
  if (opened) {
    player.stream = std::move(opened->stream);
    player.output_rate = opened->sample_rate;
    if (player.output_rate != 48000) player.resampler = Resampler::for_rate(player.output_rate);
  } else {
    lines(fmt::format("audio output unavailable ({}); metering only", opened.error()));
    player.output_rate = 48000;
  }
  return player;
}

namespace {

std::size_t samples_in(std::chrono::microseconds span, std::uint32_t rate) {
  return static_cast<std::size_t>(span.count() * static_cast<std::int64_t>(rate) / 1'000'000);
}

// `before`: what the queue held before this packet's `pushed` samples went in.
void bound_backlog(AudioPlayer& player, std::size_t before, std::size_t pushed) {
  BacklogState& b = player.backlog;
  b.least = std::min(b.least, before);
  b.window_pushed += pushed;
  if (b.window_pushed < samples_in(player.bound.window, player.output_rate)) return;
  const std::size_t standing = std::exchange(b.least, std::numeric_limits<std::size_t>::max());
  b.window_pushed = 0;
  const std::size_t target = samples_in(player.bound.target, player.output_rate);
  if (standing <= target + samples_in(player.bound.margin, player.output_rate)) return;
  // Trim what stands now (at least the window's least) to the target, in one step: a backlog a
  // stall left was still growing while the window began. The cut at a packet end takes a
  // little more.
  const std::size_t excess = before - target;
  const std::size_t held = player.queue->size();
  const DroppedAudio dropped = player.queue->drop_oldest(held > excess ? held - excess : 0);
  b.dropped_packets += dropped.packets;
  b.dropped_samples += dropped.samples;
}

}  // namespace

void push_audio_packet(AudioPlayer& player, const protocol::AudioPacket& packet) {
  std::vector<std::int16_t> samples;
  if (packet.codec == "opus") {
    if (!player.opus_decoder) return;
    samples = decode_opus_packet(*player.opus_decoder, packet.opus_data);
  } else {
    samples = pcm16_samples(packet.opus_data);
  }
  if (samples.empty()) return;

  player.level->store(packet_level(samples));
  if (player.tap) player.tap->push(samples);
  const std::size_t before = player.queue->size();
  std::span<const std::int16_t> queued = samples;
  if (player.resampler) {
    player.converted.clear();
    player.resampler->convert(samples, player.converted);
    queued = player.converted;
  }
  player.queue->push(queued);
  if (player.stream) bound_backlog(player, before, queued.size());
}

float playback_level(const AudioPlayer& player) { return player.level->load(); }

std::uint64_t dropped_milliseconds(const AudioPlayer& player) {
  return player.backlog.dropped_samples * 1000 / std::max<std::uint32_t>(player.output_rate, 1);
}

}  // namespace mw::audio
