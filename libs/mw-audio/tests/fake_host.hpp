// An output host whose devices, configurations and failures a test sets, and whose streams a
// test drives by calling the data callback itself.
#pragma once

#include <map>

#include "mw/audio/output.hpp"

namespace mw::audio::test {

struct FakeDevice {
  std::string id;
  std::optional<std::string> name;
  StreamConfig default_config{2, 48000, SampleFormat::F32};
  std::vector<SupportedConfigRange> ranges;
};

class FakeHost : public OutputHost {
 public:
  struct Built {
    std::string id;
    StreamConfig config;
    OutputDataCallback data;
    OutputErrorCallback error;
    bool playing = false;
  };

  std::vector<FakeDevice> devices;
  std::optional<std::string> default_id;
  std::optional<std::string> list_failure;
  std::optional<std::string> play_failure;
  std::shared_ptr<Built> last;

  std::expected<std::vector<OutputDeviceEntry>, std::string> output_devices() override {
    if (list_failure) return std::unexpected(*list_failure);
    std::vector<OutputDeviceEntry> out;
    for (auto& d : devices) out.push_back({d.id, d.name});
    return out;
  }
  std::optional<std::string> default_output_device() override { return default_id; }
  std::expected<StreamConfig, std::string> default_output_config(const std::string& id) override {
    return find(id).default_config;
  }
  std::expected<std::vector<SupportedConfigRange>, std::string> supported_output_configs(
      const std::string& id) override {
    return find(id).ranges;
  }
  std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(
      const std::string& id, const StreamConfig& config, OutputDataCallback data,
      OutputErrorCallback error) override {
    last = std::make_shared<Built>(Built{id, config, std::move(data), std::move(error)});
    return std::make_unique<Stream>(last, play_failure);
  }

 private:
  struct Stream : OutputStream {
    Stream(std::shared_ptr<Built> b, std::optional<std::string> f) : built(std::move(b)), failure(std::move(f)) {}
    std::expected<void, std::string> play() override {
      if (failure) return std::unexpected(*failure);
      built->playing = true;
      return {};
    }
    ~Stream() override { built->playing = false; }
    std::shared_ptr<Built> built;
    std::optional<std::string> failure;
  };
  FakeDevice& find(const std::string& id) {
    for (auto& d : devices) {
      if (d.id == id) return d;
    }
    throw std::logic_error("unknown device " + id);
  }
};

// Collects the anomaly lines.
struct Lines {
  std::vector<std::string> lines;
  AudioLineSink sink() {
    return [this](std::string_view l) { lines.emplace_back(l); };
  }
};

}  // namespace mw::audio::test
