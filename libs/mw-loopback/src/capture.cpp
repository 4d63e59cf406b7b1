#include "mw/loopback/capture.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

#include "mw/base/text.hpp"
#include "mw/win/core_audio.hpp"
#include "mw/win/thread_description.hpp"

namespace mw::loopback {

namespace {

using win::ComPtr;
using win::HRESULT;
using detail::CaptureStatus;

constexpr auto kIdleSleep = std::chrono::milliseconds(5);

LoopbackError coded(LoopbackErrorKind kind, HRESULT h) { return LoopbackError::coded(kind, h); }

std::expected<ComPtr<win::IMMDevice>, LoopbackError> default_render_endpoint() {
  ComPtr<win::IMMDeviceEnumerator> enumerator;
  HRESULT h = win::CoCreateInstance(win::clsid_mmdeviceenumerator, nullptr, win::clsctx_all,
                                    win::iid_of<win::IMMDeviceEnumerator>, enumerator.put_void());
  if (win::failed(h)) return std::unexpected(coded(LoopbackErrorKind::ComInit, h));
  if (!enumerator) return std::unexpected(coded(LoopbackErrorKind::ComInit, 0));
  ComPtr<win::IMMDevice> device;
  h = enumerator->GetDefaultAudioEndpoint(win::eRender, win::eConsole, device.put());
  if (win::failed(h)) return std::unexpected(coded(LoopbackErrorKind::NoOutputDevice, h));
  if (!device) return std::unexpected(coded(LoopbackErrorKind::NoOutputDevice, 0));
  return device;
}

std::optional<std::string> device_id_of(win::IMMDevice& device) {
  win::LPWSTR id = nullptr;
  if (win::failed(device.GetId(&id)) || !id) return std::nullopt;
  auto text = mw::utf16_to_utf8(mw::utf16_view(id));
  win::CoTaskMemFree(id);
  return text;
}

std::expected<ComPtr<win::IAudioEndpointVolume>, LoopbackError> endpoint_volume() {
  auto device = default_render_endpoint();
  if (!device) return std::unexpected(coded(LoopbackErrorKind::Volume, device.error().code));
  ComPtr<win::IAudioEndpointVolume> volume;
  const HRESULT h = (*device)->Activate(win::iid_of<win::IAudioEndpointVolume>, win::clsctx_all, nullptr, volume.put_void());
  if (win::failed(h)) return std::unexpected(coded(LoopbackErrorKind::Volume, h));
  if (!volume) return std::unexpected(coded(LoopbackErrorKind::Volume, 0));
  return volume;
}

void capture_loop(std::shared_ptr<detail::CaptureShared> shared, std::shared_ptr<std::atomic<bool>> stop);

}  // namespace

// ---- volume ---------------------------------------------------------------------------------

std::expected<float, LoopbackError> CoreAudioVolume::read() {
  win::ComScope com;
  auto volume = endpoint_volume();
  if (!volume) return std::unexpected(volume.error());
  float level = 0;
  const HRESULT h = (*volume)->GetMasterVolumeLevelScalar(&level);
  if (win::failed(h)) return std::unexpected(coded(LoopbackErrorKind::Volume, h));
  return level;
}

std::expected<void, LoopbackError> CoreAudioVolume::set(float level) {
  win::ComScope com;
  auto volume = endpoint_volume();
  if (!volume) return std::unexpected(volume.error());
  const HRESULT h = (*volume)->SetMasterVolumeLevelScalar(clamp_volume_level(level), nullptr);
  if (win::failed(h)) return std::unexpected(coded(LoopbackErrorKind::Volume, h));
  return {};
}

std::optional<std::string> default_render_device_id() {
  win::ComScope com;
  auto device = default_render_endpoint();
  if (!device) return std::nullopt;
  return device_id_of(*device->get());
}

// ---- the capture ----------------------------------------------------------------------------

VolumeLineSink LoopbackCapture::default_error_sink() {
  return [](std::string_view line) {
    fmt::print(stderr, "{}\n", line);
    std::fflush(stderr);
  };
}

LoopbackCapture::LoopbackCapture(MasterVolume& volume, VolumeLineSink err) : volume_(volume), err_(std::move(err)) {}

LoopbackCapture::~LoopbackCapture() { stop(); }

MuteStatusAccess LoopbackCapture::status_access() {
  return {[shared = shared_](float saved) {
            std::lock_guard lock(shared->mutex);
            shared->status.muted = true;
            shared->status.saved_volume = saved;
          },
          [shared = shared_] {
            std::lock_guard lock(shared->mutex);
            return shared->status.saved_volume;
          }};
}

std::expected<bool, LoopbackError> LoopbackCapture::start(bool mute) {
  if (running_) return false;
  watch_.start(mute);
  shared_->ring.reset();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->status = detail::CaptureStatus{};
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  try {
    thread = std::thread(capture_loop, shared_, stop);
  } catch (const std::system_error&) {
    return std::unexpected(LoopbackError{});
  }
  if (thread_.joinable()) {
    stop_->store(true);
    thread_.join();
  }
  thread_ = std::move(thread);
  stop_ = std::move(stop);
  running_ = true;
  return true;
}

void LoopbackCapture::stop() {
  if (thread_.joinable()) {
    stop_->store(true);
    thread_.join();
  }
  running_ = false;
  watch_.stop(volume_, status_access(), err_);
  shared_->ring.reset();
}

std::optional<LoopbackChunk> LoopbackCapture::pop_chunk() {
  auto chunk = shared_->ring.pop_chunk();
  if (chunk) watch_.on_chunk(chunk->rms, volume_, status_access(), err_);
  return chunk;
}

LoopbackStats LoopbackCapture::stats() const {
  LoopbackStats s;
  {
    std::lock_guard lock(shared_->mutex);
    const detail::CaptureStatus& st = shared_->status;
    s.device_id = st.device_id;
    s.mix_format = st.mix_format;
    s.last_error = st.last_error;
    s.frames_captured = st.frames_captured;
    s.dropped_frames = st.dropped_frames;
    s.rms = st.samples_counted ? std::sqrt(st.sum_of_squares / static_cast<double>(st.samples_counted)) : 0.0;
    s.seconds_captured = static_cast<double>(st.frames_captured) / 48000.0;
    s.peak = st.peak;
    s.capturing = st.capturing;
    s.muted = st.muted;
  }
  s.dropped_frames = std::max(s.dropped_frames, shared_->ring.dropped());
  return s;
}

namespace {

// Polls the capture client until the stop flag is set or a packet call fails.
std::optional<LoopbackError> capture_packets(win::IAudioClient& client, win::IAudioCaptureClient& capture,
                                             detail::CaptureShared& shared, const std::atomic<bool>& stop,
                                             const MixFormat& format) {
  MixConverter converter(format);
  const std::size_t frame_bytes = std::max<std::size_t>(format.channels, 1) * bytes_per_sample(format.format);
  HRESULT h = client.Start();
  if (win::failed(h)) return coded(LoopbackErrorKind::Start, h);
  std::vector<float> stereo;
  Pcm16 pcm;
  while (!stop.load(std::memory_order_relaxed)) {
    win::UINT32 next = 0;
    h = capture.GetNextPacketSize(&next);
    if (win::failed(h)) return coded(LoopbackErrorKind::Capture, h);
    if (next == 0) {
      std::this_thread::sleep_for(kIdleSleep);
      continue;
    }
    win::BYTE* data = nullptr;
    win::UINT32 frames = 0;
    win::DWORD flags = 0;
    h = capture.GetBuffer(&data, &frames, &flags, nullptr, nullptr);
    if (win::failed(h)) return coded(LoopbackErrorKind::Capture, h);
    if (frames > 0) {
      double sum = 0;
      std::int32_t peak = 0;
      std::uint64_t samples = 0;
      const bool silent = (flags & win::audclnt_bufferflags_silent) != 0;
      if (silent || data) {
        // Silence goes through the converter as zeros, so that a device faster than 48 kHz
        // does not fill the ring faster than real time.
        std::optional<std::vector<float>> decoded;
        if (silent) decoded.emplace(std::size_t{frames} * std::max<std::uint16_t>(format.channels, 1), 0.0f);
        else decoded = decode_samples({data, frames * frame_bytes}, format.format, format.channels);
        stereo.clear();
        if (decoded) converter.convert(*decoded, stereo);
        to_pcm16(stereo, pcm);
        shared.ring.push_frames(pcm.samples);
        sum = pcm.sum_of_squares;
        peak = pcm.peak;
        samples = pcm.samples.size();
      }
      std::lock_guard lock(shared.mutex);
      CaptureStatus& st = shared.status;
      st.frames_captured += frames;
      st.sum_of_squares += sum;
      st.samples_counted += samples;
      st.peak = std::max(st.peak, peak);
      st.dropped_frames = shared.ring.dropped();
    }
    h = capture.ReleaseBuffer(frames);
    if (win::failed(h)) return coded(LoopbackErrorKind::Capture, h);
  }
  return std::nullopt;
}

void capture_loop(std::shared_ptr<detail::CaptureShared> shared, std::shared_ptr<std::atomic<bool>> stop) {
  (void)win::set_thread_description(u"myrtlewave-loop");
  std::optional<LoopbackError> failure;
  const HRESULT init = win::CoInitializeEx(nullptr, win::coinit_multithreaded);
  if (win::failed(init) && init != win::rpc_e_changed_mode) {
    failure = coded(LoopbackErrorKind::ComInit, init);
  } else {
    // Everything below is released before COM is.
    [&] {
      auto device = default_render_endpoint();
      if (!device) {
        failure = device.error();
        return;
      }
      const auto id = device_id_of(*device->get());
      ComPtr<win::IAudioClient> client;
      HRESULT h = (*device)->Activate(win::iid_of<win::IAudioClient>, win::clsctx_all, nullptr, client.put_void());
      if (win::failed(h) || !client) {
        failure = coded(LoopbackErrorKind::Activate, win::failed(h) ? h : 0);
        return;
      }
      win::WAVEFORMATEX* mix = nullptr;
      h = client->GetMixFormat(&mix);
      if (win::failed(h) || !mix) {
        failure = coded(LoopbackErrorKind::MixFormat, win::failed(h) ? h : 0);
        return;
      }
      std::vector<std::uint8_t> format_bytes(
          mix->wFormatTag == win::wave_format_extensible ? kWaveFormatExtensibleSize : kWaveFormatExSize);
      std::memcpy(format_bytes.data(), mix, format_bytes.size());
      win::CoTaskMemFree(mix);
      const MixFormat format = classify_mix_format(format_bytes);
      if (format.channels == 0) {
        failure = LoopbackError::unsupported(MixFormatError::NoChannels);
        return;
      }
      if (format.sample_rate == 0) {
        failure = LoopbackError::unsupported(MixFormatError::NoSampleRate);
        return;
      }
      {
        std::lock_guard lock(shared->mutex);
        shared->status.capturing = true;
        shared->status.mix_format = format;
        shared->status.device_id = id;
      }
      h = client->Initialize(win::AUDCLNT_SHAREMODE_SHARED, win::audclnt_streamflags_loopback, 0, 0,
                             reinterpret_cast<const win::WAVEFORMATEX*>(format_bytes.data()), nullptr);
      if (win::failed(h)) {
        failure = coded(LoopbackErrorKind::Initialize, h);
        return;
      }
      ComPtr<win::IAudioCaptureClient> capture;
      h = client->GetService(win::iid_of<win::IAudioCaptureClient>, capture.put_void());
      if (win::failed(h) || !capture) {
        failure = coded(LoopbackErrorKind::Activate, win::failed(h) ? h : 0);
        return;
      }
      failure = capture_packets(*client.get(), *capture.get(), *shared, *stop, format);
      (void)client->Stop();
    }();
    if (win::succeeded(init)) win::CoUninitialize();
  }
  std::lock_guard lock(shared->mutex);
  if (failure) shared->status.last_error = failure;
  shared->status.capturing = false;
}

}  // namespace

}  // namespace mw::loopback
