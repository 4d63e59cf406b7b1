#include "mw/audio/core_audio_output.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "mw/base/text.hpp"
#include "mw/win/com.hpp"
#include "mw/win/core_audio.hpp"

namespace mw::audio {
namespace {

using win::ComPtr;
using win::HRESULT;

std::string failure(std::string_view call, HRESULT h) {
  return fmt::format("{} failed (0x{:08X})", call, static_cast<std::uint32_t>(h));
}

std::expected<ComPtr<win::IMMDeviceEnumerator>, std::string> enumerator() {
  ComPtr<win::IMMDeviceEnumerator> e;
  const HRESULT h = win::CoCreateInstance(win::clsid_mmdeviceenumerator, nullptr, win::clsctx_all,
                                          win::iid_of<win::IMMDeviceEnumerator>, e.put_void());
  if (win::failed(h) || !e) return std::unexpected(failure("CoCreateInstance(MMDeviceEnumerator)", h));
  return e;
}

std::optional<std::string> device_id(win::IMMDevice& device) {
  win::LPWSTR id = nullptr;
  if (win::failed(device.GetId(&id)) || !id) return std::nullopt;
  std::string text = mw::utf16_to_utf8_lossy(mw::utf16_view(id));
  win::CoTaskMemFree(id);
  return text;
}

std::optional<std::string> friendly_name(win::IMMDevice& device) {
  ComPtr<win::IPropertyStore> store;
  if (win::failed(device.OpenPropertyStore(win::stgm_read, store.put())) || !store) return std::nullopt;
  win::PROPVARIANT value;
  if (win::failed(store->GetValue(win::pkey_device_friendlyname, &value))) return std::nullopt;
  std::optional<std::string> name;
  if (value.vt == win::VT_LPWSTR && value.pwszVal) name = mw::utf16_to_utf8_lossy(mw::utf16_view(value.pwszVal));
  win::PropVariantClear(&value);
  return name;
}

// The active render endpoints in the enumerator's order; one that cannot be had is left out.
std::expected<std::vector<ComPtr<win::IMMDevice>>, std::string> render_endpoints() {
  auto e = enumerator();
  if (!e) return std::unexpected(e.error());
  ComPtr<win::IMMDeviceCollection> all;
  HRESULT h = (*e)->EnumAudioEndpoints(win::eRender, win::device_state_active, all.put());
  if (win::failed(h) || !all) return std::unexpected(failure("IMMDeviceEnumerator::EnumAudioEndpoints", h));
  win::UINT count = 0;
  h = all->GetCount(&count);
  if (win::failed(h)) return std::unexpected(failure("IMMDeviceCollection::GetCount", h));
  std::vector<ComPtr<win::IMMDevice>> out;
  for (win::UINT i = 0; i < count; ++i) {
    ComPtr<win::IMMDevice> device;
    if (win::failed(all->Item(i, device.put())) || !device) continue;
    out.push_back(std::move(device));
  }
  return out;
}

std::expected<ComPtr<win::IMMDevice>, std::string> device_by_id(const std::string& id) {
  auto all = render_endpoints();
  if (!all) return std::unexpected(all.error());
  for (auto& device : *all) {
    if (device_id(*device.get()) == id) return std::move(device);
  }
  return std::unexpected(fmt::format("output device {} is gone", id));
}

std::expected<ComPtr<win::IAudioClient>, std::string> client_of(const std::string& id) {
  auto device = device_by_id(id);
  if (!device) return std::unexpected(device.error());
  ComPtr<win::IAudioClient> client;
  const HRESULT h = (*device)->Activate(win::iid_of<win::IAudioClient>, win::clsctx_all, nullptr, client.put_void());
  if (win::failed(h) || !client) return std::unexpected(failure("IMMDevice::Activate", h));
  return client;
}

// The sample format a WAVEFORMATEX describes; the extensible part only counts when cbSize
// says it is there.
SampleFormat format_of(const win::WAVEFORMATEX& f) {
  bool is_float = f.wFormatTag == win::wave_format_ieee_float;
  if (f.wFormatTag == win::wave_format_extensible && f.cbSize >= 22) {
    is_float = win::sub_format_of(reinterpret_cast<const win::WAVEFORMATEXTENSIBLE&>(f)) == win::ksdataformat_subtype_ieee_float;
  }
  if (is_float) return f.wBitsPerSample == 64 ? SampleFormat::F64 : SampleFormat::F32;
  switch (f.wBitsPerSample) {
    case 8: return SampleFormat::U8;
    case 16: return SampleFormat::I16;
    case 24: return SampleFormat::I24;
    default: return SampleFormat::I32;
  }
}

win::WAVEFORMATEXTENSIBLE wave_format(const StreamConfig& c) {
  win::WAVEFORMATEXTENSIBLE w{};
  const bool is_float = c.format == SampleFormat::F32 || c.format == SampleFormat::F64;
  const auto bits = static_cast<std::uint16_t>(sample_format_bytes(c.format) * 8);
  w.Format.wFormatTag = win::wave_format_extensible;
  w.Format.nChannels = c.channels;
  w.Format.nSamplesPerSec = c.sample_rate;
  w.Format.wBitsPerSample = bits;
  w.Format.nBlockAlign = static_cast<std::uint16_t>(c.channels * (bits / 8));
  w.Format.nAvgBytesPerSec = c.sample_rate * w.Format.nBlockAlign;
  w.Format.cbSize = 22;
  w.wValidBitsPerSample = bits;
  w.SubFormat = is_float ? win::ksdataformat_subtype_ieee_float : win::ksdataformat_subtype_pcm;
  return w;
}

// The device buffer is 40 ms, but the feeder keeps only 20 ms of it filled: every sample
// written waits behind what is queued ahead of it, so the fill level is the stream's latency.
// Waking every 5 ms, the feeder may be late by 15 ms before the device runs dry.
constexpr win::REFERENCE_TIME kBufferDuration = 400000;
constexpr std::uint32_t kFillMilliseconds = 20;
constexpr auto kFillInterval = std::chrono::milliseconds(5);

class CoreAudioStream final : public OutputStream {
 public:
  CoreAudioStream(std::string id, StreamConfig config, OutputDataCallback data, OutputErrorCallback error)
      : id_(std::move(id)), config_(config), data_(std::move(data)), error_(std::move(error)) {}
  CoreAudioStream(const CoreAudioStream&) = delete;
  CoreAudioStream& operator=(const CoreAudioStream&) = delete;
  ~CoreAudioStream() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Builds the client on the stream's own thread and waits for the outcome.
  std::expected<void, std::string> open() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return setup_.has_value(); });
    return *setup_;
  }

  std::expected<void, std::string> play() override {
    std::unique_lock lock(mutex_);
    if (!setup_ || !*setup_) return std::unexpected(std::string("stream is not open"));
    play_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return started_.has_value(); });
    return *started_;
  }

 private:
  void report_setup(std::expected<void, std::string> r) {
    std::lock_guard lock(mutex_);
    setup_ = std::move(r);
    changed_.notify_all();
  }
  void report_start(std::expected<void, std::string> r) {
    std::lock_guard lock(mutex_);
    started_ = std::move(r);
    changed_.notify_all();
  }

  void run() {
    win::ComScope com;
    auto client = client_of(id_);
    if (!client) return report_setup(std::unexpected(client.error()));
    const win::WAVEFORMATEXTENSIBLE format = wave_format(config_);
    HRESULT h = (*client)->Initialize(win::AUDCLNT_SHAREMODE_SHARED, 0, kBufferDuration, 0, &format.Format, nullptr);
    if (win::failed(h)) return report_setup(std::unexpected(failure("IAudioClient::Initialize", h)));
    win::UINT32 capacity = 0;
    h = (*client)->GetBufferSize(&capacity);
    if (win::failed(h)) return report_setup(std::unexpected(failure("IAudioClient::GetBufferSize", h)));
    ComPtr<win::IAudioRenderClient> render;
    h = (*client)->GetService(win::iid_of<win::IAudioRenderClient>, render.put_void());
    if (win::failed(h) || !render) return report_setup(std::unexpected(failure("IAudioClient::GetService", h)));
    report_setup({});

    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return play_ || stop_; });
      if (stop_) return;
    }
    h = (*client)->Start();
    if (win::failed(h)) return report_start(std::unexpected(failure("IAudioClient::Start", h)));
    report_start({});

    const std::size_t block = format.Format.nBlockAlign;
    const win::UINT32 fill = std::min<win::UINT32>(capacity, format.Format.nSamplesPerSec * kFillMilliseconds / 1000);
    std::unique_lock lock(mutex_);
    while (!stop_) {
      lock.unlock();
      if (auto fed = feed(*client->get(), *render.get(), fill, block); !fed) {
        error_(fed.error());
        lock.lock();
        break;  // the stream stays silent from here on
      }
      lock.lock();
      changed_.wait_for(lock, kFillInterval, [&] { return stop_; });
    }
    lock.unlock();
    (void)(*client)->Stop();
  }

  // Tops the device's buffer up to `fill` frames with whole frames from the data callback.
  std::expected<void, std::string> feed(win::IAudioClient& client, win::IAudioRenderClient& render,
                                        win::UINT32 fill, std::size_t block) {
    win::UINT32 padding = 0;
    HRESULT h = client.GetCurrentPadding(&padding);
    if (win::failed(h)) return std::unexpected(failure("IAudioClient::GetCurrentPadding", h));
    const win::UINT32 room = fill > padding ? fill - padding : 0;
    if (room == 0) return {};
    win::BYTE* data = nullptr;
    h = render.GetBuffer(room, &data);
    if (win::failed(h) || !data) return std::unexpected(failure("IAudioRenderClient::GetBuffer", h));
    data_(std::span<std::uint8_t>(data, room * block));
    h = render.ReleaseBuffer(room, 0);
    if (win::failed(h)) return std::unexpected(failure("IAudioRenderClient::ReleaseBuffer", h));
    return {};
  }

  std::string id_;
  StreamConfig config_;
  OutputDataCallback data_;
  OutputErrorCallback error_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::expected<void, std::string>> setup_;
  std::optional<std::expected<void, std::string>> started_;
  bool play_ = false;
  bool stop_ = false;
  std::thread thread_;
};

class CoreAudioOutputHost final : public OutputHost {
 public:
  std::expected<std::vector<OutputDeviceEntry>, std::string> output_devices() override {
    win::ComScope com;
    auto all = render_endpoints();
    if (!all) return std::unexpected(all.error());
    std::vector<OutputDeviceEntry> out;
    for (auto& device : *all) {
      auto id = device_id(*device.get());
      if (!id) continue;
      out.push_back(OutputDeviceEntry{std::move(*id), friendly_name(*device.get())});
    }
    return out;
  }

  std::optional<std::string> default_output_device() override {
    win::ComScope com;
    auto e = enumerator();
    if (!e) return std::nullopt;
    ComPtr<win::IMMDevice> device;
    if (win::failed((*e)->GetDefaultAudioEndpoint(win::eRender, win::eConsole, device.put())) || !device) {
      return std::nullopt;
    }
    return device_id(*device.get());
  }

  std::expected<StreamConfig, std::string> default_output_config(const std::string& id) override {
    win::ComScope com;
    auto client = client_of(id);
    if (!client) return std::unexpected(client.error());
    win::WAVEFORMATEX* mix = nullptr;
    const HRESULT h = (*client)->GetMixFormat(&mix);
    if (win::failed(h) || !mix) return std::unexpected(failure("IAudioClient::GetMixFormat", h));
    const StreamConfig config{mix->nChannels, mix->nSamplesPerSec, format_of(*mix)};
    win::CoTaskMemFree(mix);
    return config;
  }

  std::expected<std::vector<SupportedConfigRange>, std::string> supported_output_configs(
      const std::string& id) override {
    auto mix = default_output_config(id);
    if (!mix) return std::unexpected(mix.error());
    win::ComScope com;
    auto client = client_of(id);
    if (!client) return std::unexpected(client.error());
    std::vector<SupportedConfigRange> out{{mix->channels, mix->sample_rate, mix->sample_rate, mix->format}};
    constexpr std::array<std::uint32_t, 6> kRates = {44100, 48000, 88200, 96000, 176400, 192000};
    for (const SampleFormat format : {SampleFormat::F32, SampleFormat::I16}) {
      for (const std::uint32_t rate : kRates) {
        const StreamConfig c{mix->channels, rate, format};
        if (c == *mix) continue;
        const win::WAVEFORMATEXTENSIBLE w = wave_format(c);
        win::WAVEFORMATEX* closest = nullptr;
        const HRESULT h = (*client)->IsFormatSupported(win::AUDCLNT_SHAREMODE_SHARED, &w.Format, &closest);
        if (closest) win::CoTaskMemFree(closest);
        if (h == win::s_ok) out.push_back({c.channels, rate, rate, format});
      }
    }
    return out;
  }

  std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(
      const std::string& id, const StreamConfig& config, OutputDataCallback data, OutputErrorCallback error) override {
    auto stream = std::make_unique<CoreAudioStream>(id, config, std::move(data), std::move(error));
    if (auto opened = stream->open(); !opened) return std::unexpected(opened.error());
    return std::unique_ptr<OutputStream>(std::move(stream));
  }
};

}  // namespace

std::unique_ptr<OutputHost> make_core_audio_output_host() { return std::make_unique<CoreAudioOutputHost>(); }

}  // namespace mw::audio
