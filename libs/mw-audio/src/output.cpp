#include "mw/audio/output.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "mw/base/text.hpp"

namespace mw::audio {

namespace {

constexpr std::array<std::string_view, 7> kCablePatterns = {
    "CABLE Input",     "VoiceMeeter Input",    "Virtual Audio Cable", "Line 1 (Virtual",
    "Virtual Audio Driver", "Virtual Speaker", "VB-Audio",
};

template <typename T, typename Convert>
void fill_frames(std::span<std::uint8_t> buffer, std::uint16_t channels, std::span<const std::int16_t> mono,
                 bool muted, T silence, Convert convert) {
  std::uint8_t* out = buffer.data();
  for (const std::int16_t s : mono) {
    const T v = muted ? silence : convert(s);
    for (std::uint16_t c = 0; c < channels; ++c, out += sizeof(T)) std::memcpy(out, &v, sizeof(T));
  }
}

bool handled_format(SampleFormat f) {
  switch (f) {
    case SampleFormat::I16:
    case SampleFormat::U16:
    case SampleFormat::U8:
    case SampleFormat::F32:
    case SampleFormat::F64:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U24: return "U24";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
    case SampleFormat::DsdU8: return "DsdU8";
    case SampleFormat::DsdU16: return "DsdU16";
    case SampleFormat::DsdU32: return "DsdU32";
  }
  return "?";
}

std::size_t sample_format_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8:
    case SampleFormat::DsdU8:
      return 1;
    case SampleFormat::I16:
    case SampleFormat::U16:
    case SampleFormat::DsdU16:
      return 2;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64:
      return 8;
    default:
      return 4;
  }
}

AudioLineSink stderr_line_sink() {
  return [](std::string_view line) {
    fmt::print(stderr, "{}\n", line);
    std::fflush(stderr);
  };
}

void fill_output_buffer(SampleFormat format, std::span<std::uint8_t> buffer, std::uint16_t channels,
                        SampleQueue& queue, bool muted) {
  if (channels == 0 || !handled_format(format)) return;
  const std::size_t frames = buffer.size() / sample_format_bytes(format) / channels;
  // The device's period is stable, so after the first call this never allocates on the audio
  // thread.
  thread_local std::vector<std::int16_t> mono;
  mono.resize(frames);
  queue.pull(mono);
  switch (format) {
    case SampleFormat::I16:
      fill_frames<std::int16_t>(buffer, channels, mono, muted, 0, [](std::int16_t s) { return s; });
      break;
    case SampleFormat::U16:
      fill_frames<std::uint16_t>(buffer, channels, mono, muted, 32768,
                                 [](std::int16_t s) { return static_cast<std::uint16_t>(s + 32768); });
      break;
    case SampleFormat::U8:
      fill_frames<std::uint8_t>(buffer, channels, mono, muted, 128,
                                [](std::int16_t s) { return static_cast<std::uint8_t>(128 + s / 256); });
      break;
    case SampleFormat::F32:
      fill_frames<float>(buffer, channels, mono, muted, 0.0f,
                         [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
      break;
    case SampleFormat::F64:
      fill_frames<double>(buffer, channels, mono, muted, 0.0, [](std::int16_t s) {
        return static_cast<double>(static_cast<float>(s) / 32768.0f);
      });
      break;
    default:
      break;
  }
}

std::expected<OpenedOutput, std::string> open_output_stream(OutputHost& host,
                                                            const std::optional<std::string>& device,
                                                            SharedSampleQueue queue,
                                                            std::shared_ptr<std::atomic<bool>> muted,
                                                            AudioLineSink lines) {
  std::string id;
  if (device) {
    auto devices = host.output_devices();
    if (!devices) return std::unexpected(devices.error());
    const auto it = std::ranges::find_if(*devices, [&](const OutputDeviceEntry& d) { return d.name == *device; });
    if (it == devices->end()) return std::unexpected(fmt::format("output device {} not found", *device));
    id = it->id;
  } else {
    auto def = host.default_output_device();
    if (!def) return std::unexpected(std::string("no default output device"));
    id = std::move(*def);
  }

  auto config = host.default_output_config(id);
  if (!config) return std::unexpected(config.error());
  StreamConfig chosen = *config;
  if (chosen.sample_rate != 48000) {
    auto ranges = host.supported_output_configs(id);
    const SupportedConfigRange* pick = nullptr;
    if (ranges) {
      for (const auto& r : *ranges) {
        if (r.min_rate <= 48000 && r.max_rate >= 48000) {
          pick = &r;
          break;
        }
      }
    }
    if (pick) {
      chosen = StreamConfig{pick->channels, 48000, pick->format};
      lines(fmt::format("audio: using 48 kHz output (device default {} Hz)", config->sample_rate));
    } else {
      lines(fmt::format("audio: device is {} Hz; resampling the 48 kHz stream to match", config->sample_rate));
    }
  }
  if (!handled_format(chosen.format)) {
    return std::unexpected(fmt::format("unsupported output sample format: {}", sample_format_name(chosen.format)));
  }
  // A frame of no channels cannot carry the signal, and the callback would divide by it.
  if (chosen.channels == 0) return std::unexpected(std::string("unsupported output channel count 0"));

  const SampleFormat format = chosen.format;
  const std::uint16_t channels = chosen.channels;
  OutputDataCallback data = [queue = std::move(queue), muted = std::move(muted), format,
                             channels](std::span<std::uint8_t> buffer) {
    fill_output_buffer(format, buffer, channels, *queue, muted->load(std::memory_order_relaxed));
  };
  OutputErrorCallback error = [lines](std::string_view e) { lines(fmt::format("audio stream error: {}", e)); };
  auto stream = host.build_output_stream(id, chosen, std::move(data), std::move(error));
  if (!stream) return std::unexpected(stream.error());
  if (auto played = (*stream)->play(); !played) return std::unexpected(played.error());
  return OpenedOutput{std::move(*stream), chosen.sample_rate};
}

std::vector<std::string> list_output_devices(OutputHost& host) {
  auto devices = host.output_devices();
  if (!devices) return {};
  std::vector<std::string> names;
  for (auto& d : *devices) {
    if (d.name) names.push_back(*d.name);
  }
  return names;
}

std::optional<std::string> find_virtual_cable_output(std::span<const std::string> names) {
  std::vector<std::string> lowered;
  lowered.reserve(names.size());
  for (const auto& n : names) lowered.push_back(mw::to_lower(n));
  for (const std::string_view pattern : kCablePatterns) {
    const std::string p = mw::to_lower(pattern);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (lowered[i].find(p) != std::string::npos) return names[i];
    }
  }
  return std::nullopt;
}

}  // namespace mw::audio
