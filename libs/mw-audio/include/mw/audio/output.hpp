// The output layer: opens a device of an output host, drains a playback queue into it in the
// device's sample format, and picks a virtual audio cable by name.
//
// The host is the audio output library as this layer needs it: device listing, default and
// supported configurations, and streams whose callbacks run on the host's own audio thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mw/audio/sample_queue.hpp"

namespace mw::audio {

enum class SampleFormat : std::uint8_t {
  I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32,
};
std::string_view sample_format_name(SampleFormat format);
// Bytes of one sample of `format` as the host lays it out (I24 and U24 take 4 bytes).
std::size_t sample_format_bytes(SampleFormat format);

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::I16;
  bool operator==(const StreamConfig&) const = default;
};

struct SupportedConfigRange {
  std::uint16_t channels = 0;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  SampleFormat format = SampleFormat::I16;
};

// One output device; `name` is absent when the host could not read it.
struct OutputDeviceEntry {
  std::string id;
  std::optional<std::string> name;
};

// Called with an interleaved buffer of the stream's format to fill (whole frames).
using OutputDataCallback = std::function<void(std::span<std::uint8_t> buffer)>;
using OutputErrorCallback = std::function<void(std::string_view error)>;

// A built stream; plays after play() and stops when destroyed.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual std::expected<void, std::string> play() = 0;
};

class OutputHost {
 public:
  virtual ~OutputHost() = default;
  virtual std::expected<std::vector<OutputDeviceEntry>, std::string> output_devices() = 0;
  // The default output device's id, or nothing when there is none.
  virtual std::optional<std::string> default_output_device() = 0;
  virtual std::expected<StreamConfig, std::string> default_output_config(const std::string& id) = 0;
  // In a stable order.
  virtual std::expected<std::vector<SupportedConfigRange>, std::string> supported_output_configs(
      const std::string& id) = 0;
  virtual std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(
      const std::string& id, const StreamConfig& config, OutputDataCallback data,
      OutputErrorCallback error) = 0;
};

// Where the layer's anomaly lines go ("audio: ...", "audio stream error: ...").
using AudioLineSink = std::function<void(std::string_view line)>;
// Writes each line to standard error.
AudioLineSink stderr_line_sink();

struct OpenedOutput {
  std::unique_ptr<OutputStream> stream;
  std::uint32_t sample_rate = 0;
};

// Opens `device` by its exact name (or the default device), preferring 48 kHz, and starts it
// draining `queue`; while `muted` is set the device plays silence but the queue still drains.
std::expected<OpenedOutput, std::string> open_output_stream(
    OutputHost& host, const std::optional<std::string>& device, SharedSampleQueue queue,
    std::shared_ptr<std::atomic<bool>> muted, AudioLineSink lines = stderr_line_sink());

// Fills one interleaved buffer of `format` (frames = samples / channels) from `queue`: one
// pull per call, the mono sample copied to every channel, silence when muted. Formats other
// than I16, U16, U8, F32 and F64 are left untouched.
void fill_output_buffer(SampleFormat format, std::span<std::uint8_t> buffer, std::uint16_t channels,
                        SampleQueue& queue, bool muted);

// Device names in the host's order; empty when they cannot be listed. A device whose name
// cannot be read is left out.
std::vector<std::string> list_output_devices(OutputHost& host);

// The first name containing a known virtual cable's pattern (pattern order first, then list
// order), compared lower-cased.
std::optional<std::string> find_virtual_cable_output(std::span<const std::string> names);

}  // namespace mw::audio
