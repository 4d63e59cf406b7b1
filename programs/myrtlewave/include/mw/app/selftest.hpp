// The self-test modes: --audio-selftest decodes an embedded Opus tone and feeds the audio
// player; --vcam-selftest publishes a moving test pattern through the virtual camera;
// --selftest and --preview-selftest only say that this build has no pipeline self-test.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "mw/app/output.hpp"
#include "mw/audio/output.hpp"
#include "mw/vcam/camera_publisher.hpp"
#include "mw/vcam/frame_ring.hpp"

namespace mw::app {

// The bilingual notice of --selftest and --preview-selftest.
std::string_view selftest_unavailable_text();

// width x height BGRA pixels: a red-orange bar one eighth of the width wide, 8 pixels further
// right per frame (wrapping), over a horizontal gradient; every row the same.
std::vector<std::uint8_t> test_pattern_frame(std::uint32_t width, std::uint32_t height, std::uint32_t frame);

// The embedded tone: 30 Opus packets of a 440 Hz mono tone at 48 kHz.
std::span<const std::span<const std::uint8_t>> selftest_tone_packets();

struct AudioSelftestServices {
  // Where the player plays (its default output); a host without devices leaves it metering
  // only.
  std::function<audio::OutputHost&()> output_host;
  std::span<const std::span<const std::uint8_t>> packets = selftest_tone_packets();
  // With an output, the player is kept until its queue has gone to the device (at most
  // `play_out_limit`, for a device that stops taking samples), then for `device_buffer`.
  std::chrono::milliseconds play_out_limit{3000};
  std::chrono::milliseconds device_buffer{60};
};
AudioSelftestServices system_audio_selftest_services();
int run_audio_selftest(const LoopOutput& output, AudioSelftestServices services = system_audio_selftest_services());

struct CameraSelftestServices {
  std::function<std::expected<vcam::FrameRingWriter, std::string>(std::uint32_t w, std::uint32_t h,
                                                                  std::uint32_t fps)>
      create_ring;
  vcam::CameraPlatform platform;
  std::chrono::milliseconds run_for{60000};
  std::chrono::milliseconds frame_wait{33};
};
CameraSelftestServices system_camera_selftest_services();
int run_camera_selftest(const LoopOutput& output, CameraSelftestServices services = system_camera_selftest_services());

}  // namespace mw::app
