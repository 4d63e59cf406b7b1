// The camera stream of the timed scenarios that measure input behind video: pictures encoded
// as the phone simulator encodes them, the cost of one picture's decode and publish on the
// main loop measured alone (the yardstick), and percentiles.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <streambuf>
#include <string_view>
#include <utility>
#include <vector>

#include "mw/phone_sim/test_pattern.hpp"
#include "mw/protocol/wire.hpp"
#include "mw/vcam/camera_publisher.hpp"
#include "mw/vcam/h264_decoder.hpp"

namespace mw::bench {

// How long a scenario runs and the video it streams: [--seconds N] [--width W] [--height H]
// [--fps F] over the scenario's defaults.
struct ScenarioSettings {
  int seconds = 20;
  int width = 1920;
  int height = 1080;
  int fps = 30;
};

inline ScenarioSettings parse_scenario(int argc, char** argv, ScenarioSettings s) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (flag == "--seconds") s.seconds = std::max(1, value);
    else if (flag == "--width") s.width = value;
    else if (flag == "--height") s.height = value;
    else if (flag == "--fps") s.fps = std::max(1, value);
  }
  return s;
}

// Swallows the camera's console lines.
struct NullBuffer : std::streambuf {
  int overflow(int c) override { return c; }
};

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// One picture's units as the phone sends them: one Video, Sps or Pps frame each.
struct Picture {
  std::vector<std::pair<protocol::FrameKind, Bytes>> units;
};

inline std::vector<Picture> encode_stream(int width, int height, int fps, int bitrate_bps, int count) {
  using protocol::FrameKind;
  auto encoder = phone_sim::H264Encoder::create(
      {.width = width, .height = height, .fps = fps, .bitrate_bps = bitrate_bps, .key_frame_interval = count});
  if (!encoder) {
    std::fprintf(stderr, "no encoder: %s\n", encoder.error().c_str());
    std::exit(1);
  }
  auto picture = phone_sim::make_picture(width, height);
  std::vector<Picture> out;
  for (int i = 0; i < count; ++i) {
    phone_sim::draw_test_pattern(picture, static_cast<std::uint64_t>(i));
    Picture p;
    for (auto& nal : encoder->encode(picture, static_cast<std::uint64_t>(i) * 1000 / static_cast<std::uint64_t>(fps))) {
      const int type = phone_sim::nal_type(nal);
      const FrameKind kind = type == 7 ? FrameKind::Sps : type == 8 ? FrameKind::Pps : FrameKind::Video;
      p.units.emplace_back(kind, std::move(nal));
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Decode and publish of every picture on this thread alone: milliseconds per picture.
inline std::vector<double> decode_and_publish_alone(const std::vector<Picture>& stream, int rounds,
                                                    vcam::ConsoleOutput console) {
  auto decoder = vcam::new_h264_decoder();
  if (!decoder) std::exit(1);
  vcam::CameraPublisher publisher(nullptr, vcam::StartOutcome::Running, console);
  std::vector<double> ms;
  for (int r = 0; r < rounds; ++r) {
    for (const auto& picture : stream) {
      const auto start = std::chrono::steady_clock::now();
      for (const auto& [kind, unit] : picture.units) (void)vcam::decode_video_unit(*decoder, unit);
      if (decoder->latest) vcam::publish_camera_frame(publisher, *decoder->latest, 30);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  return ms;
}

}  // namespace mw::bench
