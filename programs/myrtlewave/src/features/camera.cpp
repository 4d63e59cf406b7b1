#include "features/camera.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "features/preferences.hpp"
#include "mw/app/language.hpp"
#include "mw/app/status_text.hpp"
#include "mw/protocol/media_messages.hpp"
#include "mw/protocol/wire.hpp"
#include "mw/vcam/camera_registration.hpp"
#include "mw/vcam/virtual_camera.hpp"

namespace mw::app {

namespace {

// Whether the phone's picture goes to the virtual camera: the first rule that applies.
bool camera_decision(const CommandLineOptions& o) {
  if (o.vcam_on) return true;
  if (o.no_vcam) return false;
  if (!camera_preference()) return false;
  if (!vcam::camera_registration_status()) return false;
  return vcam::virtual_camera_supported();
}

}  // namespace

void CameraFeature::start(AppContext& app, const vcam::CameraPlatform& platform, StreamStats& stats) {
  const CommandLineOptions& o = app.options;
  this->platform = platform;
  preview_status->set(std::string(pick_text("Waiting for video…", "等待画面…")));
  const bool camera = camera_decision(o);
  // Without the tray, a preview, the camera or --decode-only nothing would use the pictures.
  if (o.preview || o.vcam_on || o.decode_only || camera || !o.no_tray) {
    if (auto made = platform.new_h264_decoder()) {
      decoder.emplace(std::move(*made));
    } else {
      const std::string_view unavailable =
          pick_text("The video decoder is unavailable — no preview, and the virtual camera will not work. Try restarting.",
                    "视频解码器不可用——不会有预览画面，虚拟摄像头也用不了。重启一次试试。");
      app.output.err(fmt::format("{} ({})", unavailable, made.error()));
      // The console line may go unseen under the tray: the connection details keep saying it.
      add_attention(stats, std::string(unavailable));
      stats.publish_rows(app);
    }
  }
  if (camera) publisher = vcam::report_camera_status(platform, vcam::default_console(chinese_ui()));
}

void CameraFeature::on(AppContext& app, const net::event::Metadata& e) {
  const auto& m = e.metadata;
  announced_fps = static_cast<std::uint32_t>(std::max<std::int64_t>(m.fps, 0));
  const std::int64_t bps = std::max<std::int64_t>(m.bitrate_bps, 0);
  announced_kbps = static_cast<double>(bps) / 1000.0;
  app.output.out(fmt::format("  → streaming: {} {}x{} @ {}fps ({} kbps) — claimed by the phone",
                             protocol::video_size_label(m), m.width, m.height, m.fps, m.bitrate_bps / 1000));
  metadata = m;
}

void CameraFeature::on(AppContext& app, const net::event::Media& e) {
  ++media_units;
  const auto now = Clock::now();
  if (!first_media_at) first_media_at = now;
  if (e.kind == protocol::FrameKind::Video) {
    video_bytes += e.data.size();
    last_video_at = now;
  }
  if (!decoder) {
    if (media_units % 150 == 0) app.output.out(fmt::format("  video: {} NALs received", media_units));
    return;
  }
  vcam::H264Decoder& d = *decoder;
  if (vcam::decode_video_unit(d, e.data)) {
    if (app.options.decode_only && d.frames % 150 == 0) {
      const auto* p = d.latest.get();
      app.output.out(fmt::format("  decode: {} frames ({}x{})", d.frames, p ? p->width : 0, p ? p->height : 0));
    }
    if (vcam::SharedFrame picture = d.latest) {
      vcam::store_latest_frame(*frame_slot, picture);
      if (publisher) {
        const std::uint64_t before = publisher->published;
        const std::uint32_t fps =
            metadata ? static_cast<std::uint32_t>(std::clamp<std::int64_t>(metadata->fps, 1, UINT32_MAX)) : 30;
        vcam::publish_camera_frame(*publisher, *picture, fps);
        if (publisher->published != before && publisher->published % 150 == 0)
          app.output.out(fmt::format("  vcam: {} frames published ({}x{})", publisher->published, picture->width,
                                     picture->height));
      }
    }
  } else if (media_units % 600 == 0) {
    preview_status->set(fmt::format("Receiving video… ({} NALs)", media_units));
  }
  if (d.frames % 150 == 0 || media_units % 150 == 0) video_diagnostics(app, now);
}

// The periodic video line, the key-frame request while pictures are refused, and the check of
// what the phone claims to send against what arrives.
void CameraFeature::video_diagnostics(AppContext& app, Clock::time_point now) {
  const vcam::H264Decoder& d = *decoder;
  std::string suffix;
  if (d.frames > 0) {
    suffix = d.refused > d.refused_before_first
                 ? fmt::format("  ({} refused since the first frame)", d.refused - d.refused_before_first)
                 : fmt::format("  ({} refused before the first frame)", d.refused_before_first);
  }
  const std::uint64_t refusals = d.refused > d.refused_before_first ? d.refused - d.refused_before_first : 0;
  if (refusals > refusals_reported) {
    refusals_reported = refusals;
    if (now - keyframe_asked_at >= std::chrono::seconds(2)) {
      keyframe_asked_at = now;
      net::send_to_phone(app.network, protocol::encode_empty_frame(protocol::FrameKind::RequestKeyframe));
      app.output.out(fmt::format("     asking the phone for a keyframe ({} refusals so far)", refusals));
    }
  }
  const std::string tail = d.last_error ? fmt::format("  last: {}", *d.last_error) : suffix;
  const std::string types = d.frames == 0 ? fmt::format("  nal types: [{}]", vcam::nal_types_text(d)) : "";
  app.output.out(fmt::format("  video: {} decoded / {} received ({}x{}){}{}", d.frames, media_units, d.width,
                             d.height, tail, types));
  if (announced_fps && announced_kbps && first_media_at) {
    const double elapsed = std::max(0.001, std::chrono::duration<double>(now - *first_media_at).count());
    const double units = static_cast<double>(media_units);
    if (auto verdict = measured_rate_verdict(*announced_fps, *announced_kbps, units / elapsed,
                                             static_cast<double>(video_bytes) * 8 / 1000 / elapsed, elapsed,
                                             media_units)) {
      app.output.out(fmt::format("     ⚠ {}", *verdict));
      app.output.out("       the phone is not sending what it says. This is an encoder or");
      app.output.out("       transport fault on the phone, not something the receiver can fix.");
    }
  }
}

void CameraFeature::shut_down(AppContext& app) {
  if (!publisher) return;
  app.output.out(fmt::format("  vcam: stopping (published {} frames)", publisher->published));
  publisher.reset();
}

}  // namespace mw::app
