// The phone's camera video: the stream metadata, decoding into the preview's slot, publishing
// to the virtual camera, key-frame requests and the periodic video diagnostics.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "features/stream_stats.hpp"
#include "mw/app/app_context.hpp"
#include "mw/base/clock.hpp"
#include "mw/render/window.hpp"
#include "mw/net/network.hpp"
#include "mw/vcam/camera_publisher.hpp"
#include "mw/vcam/h264_decoder.hpp"

namespace mw::app {

struct CameraFeature {
  // Decoder (none when start-up made none), the preview's slot, publishing (none while the
  // virtual camera is off).
  std::optional<vcam::H264Decoder> decoder;
  std::shared_ptr<vcam::LatestFrameSlot> frame_slot = vcam::new_frame_slot();
  std::optional<vcam::CameraPublisher> publisher;
  vcam::CameraPlatform platform;  // kept from start-up for the tray's camera switch

  // What the phone claims to send, and what arrived.
  std::optional<protocol::StreamMetadata> metadata;
  std::optional<std::uint32_t> announced_fps;
  std::optional<double> announced_kbps;
  std::uint64_t media_units = 0;
  std::uint64_t video_bytes = 0;
  std::optional<Clock::time_point> first_media_at;
  std::optional<Clock::time_point> last_video_at;  // no video yet while none

  Clock::time_point keyframe_asked_at = Clock::now() - std::chrono::seconds(2);
  std::uint64_t refusals_reported = 0;
  // What the preview window shows while no picture is decoded (shared with its thread).
  std::shared_ptr<render::PreviewStatus> preview_status = std::make_shared<render::PreviewStatus>();

  // Start-up: the decoder unless nothing would show its pictures (a decoder that cannot be
  // made becomes a note in `stats`), and camera publishing on `platform` when the camera is on.
  void start(AppContext& app, const vcam::CameraPlatform& platform, StreamStats& stats);
  bool video_arrived() const { return last_video_at.has_value(); }

  // Events.
  void on(AppContext& app, const net::event::Metadata& e);
  void on(AppContext& app, const net::event::Media& e);

  // Shutdown step: the virtual camera stops and its ring closes.
  void shut_down(AppContext& app);

 private:
  void video_diagnostics(AppContext& app, Clock::time_point now);
};

}  // namespace mw::app
