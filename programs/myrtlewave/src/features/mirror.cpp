#include "features/mirror.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "mw/app/app_context.hpp"
#include "mw/app/language.hpp"
#include "mw/mirror/capture.hpp"
#include "mw/mirror/encoder.hpp"
#include "mw/os/windows.hpp"
#include "mw/protocol/wire.hpp"
#include "mw/virtual_display/display_ring.hpp"
#include "mw/win/clock.hpp"
#include "mw/win/desktop.hpp"

namespace mw::app {
namespace {

using protocol::FrameKind;
using protocol::ScreenInfo;
using protocol::ScreenInfoStatus;

constexpr std::uint32_t kStartBitrate = 8'000'000;
constexpr std::uint32_t kStartFps = 30;
constexpr std::int64_t kNoFramesFallbackMs = 1800;
constexpr std::int64_t kInfoRepeatMs = 1000;
constexpr std::int64_t kQualityRereadMs = 1000;
constexpr std::int64_t kStatsWindowMs = 4000;

// The tick count: the clock Sleep waits on, virtual in tests that want it.
std::int64_t now_ms() { return static_cast<std::int64_t>(win::get_tick_count64()); }

std::uint32_t clamp_u32(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  return static_cast<std::uint32_t>(std::clamp(v, lo, hi));
}

struct MirrorEncoder {
  std::int64_t stats_start = 0;
  std::uint64_t encode_us = 0;
  std::optional<mirror::H264Encoder> encoder;
  std::optional<Bytes> last_sps, last_pps;
  std::uint64_t frames = 0;
  std::uint64_t slice_bytes = 0;
  std::uint32_t bitrate = kStartBitrate;
  std::uint32_t fps = kStartFps;
  std::uint32_t last_width = 0, last_height = 0;
};

std::optional<mirror::H264Encoder> make_encoder(std::uint32_t bitrate, std::uint32_t fps) {
  auto e = mirror::new_mirror_encoder(bitrate, fps);
  if (!e) return std::nullopt;
  return std::move(*e);
}

void reset_mirror_encoder(MirrorEncoder& enc, const LoopOutput& output) {
  enc.encoder.reset();
  enc.encoder = make_encoder(enc.bitrate, enc.fps);
  enc.last_sps.reset();
  enc.last_pps.reset();
  output.out("  [mirror] encoder reset; next access unit must contain an IDR");
}

void send_unit(const net::NetworkHandle& network, FrameKind kind, const Bytes& unit) {
  net::send_to_phone(network, protocol::encode_frame(kind, unit));
}

// One encoded picture's units to the phone, with the statistics; the encode time runs from
// `started_at` (the conversion included).
void send_units(MirrorEncoder& enc, const net::NetworkHandle& network, const std::vector<Bytes>& units,
                std::uint32_t width, std::uint32_t height, std::chrono::steady_clock::time_point started_at,
                const LoopOutput& output) {
  enc.encode_us += static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started_at).count());
  enc.frames += 1;
  enc.last_width = width;
  enc.last_height = height;
  for (const Bytes& unit : units) {
    if (unit.empty()) continue;
    switch (unit[0] & 0x1F) {
      case 1:
      case 5:
        send_unit(network, FrameKind::ScreenVideo, unit);
        enc.slice_bytes += unit.size();
        break;
      case 7:
        if (enc.last_sps == unit) break;
        enc.last_sps = unit;
        send_unit(network, FrameKind::ScreenSps, unit);
        break;
      case 8:
        if (enc.last_pps == unit) break;
        enc.last_pps = unit;
        send_unit(network, FrameKind::ScreenPps, unit);
        break;
      default: break;
    }
  }
  const std::int64_t elapsed = now_ms() - enc.stats_start;
  if (elapsed > kStatsWindowMs) {
    const double t = static_cast<double>(elapsed) / 1000.0;
    const double mean_ms = enc.frames == 0 ? 0.0 : static_cast<double>(enc.encode_us) / enc.frames / 1000.0;
    output.out(fmt::format("  [mirror] fps={:.1f} {:.2f} Mbps {}x{} encode={:.1f}ms target={}kbps/{}fps",
                           static_cast<double>(enc.frames) / t, static_cast<double>(enc.slice_bytes) * 8 / t / 1e6,
                           enc.last_width, enc.last_height, mean_ms, enc.bitrate / 1000, enc.fps));
    enc.stats_start = now_ms();
    enc.encode_us = 0;
    enc.frames = 0;
    enc.slice_bytes = 0;
  }
}

void send_mirror_frame(MirrorEncoder& enc, const net::NetworkHandle& network, const mirror::I420View& picture,
                       const LoopOutput& output) {
  if (!enc.encoder) return;
  const auto started_at = std::chrono::steady_clock::now();
  send_units(enc, network, mirror::encode_i420(*enc.encoder, picture), picture.width, picture.height, started_at,
             output);
}

// What an "ok" ScreenInfo says about the mirrored picture.
ScreenInfo ok_info(std::string window_id, std::string app_id, std::string app_name, std::string title,
                   const MirrorRect& area, std::uint32_t pixel_width, std::uint32_t pixel_height) {
  ScreenInfo si;
  si.status = ScreenInfoStatus::Ok;
  si.window_id = std::move(window_id);
  si.app_id = std::move(app_id);
  si.app_name = std::move(app_name);
  si.title = std::move(title);
  si.origin_x = area.x;
  si.origin_y = area.y;
  si.width = area.width;
  si.height = area.height;
  si.pixel_width = pixel_width;
  si.pixel_height = pixel_height;
  return si;
}

// The thread's own state between passes.
struct MirrorThread {
  net::NetworkHandle network;
  std::shared_ptr<MirrorSharedCell> shared;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<std::uint64_t>> changes;
  LoopOutput output;

  MirrorEncoder enc;
  std::optional<std::string> last_sent;
  std::int64_t last_info_at = 0;
  CameraFormat quality;
  std::int64_t quality_read_at = 0;
  std::optional<MirrorSettings> settings;
  std::int64_t window_since = 0;
  std::uint64_t window_frames = 0;
  bool fallback = false;
  std::optional<std::string> fallback_window;
  std::optional<virtual_display::FrameRingReader> ring;
  std::optional<std::uint64_t> last_sequence;
  // Kept from picture to picture: a fresh full-size bitmap every pass would pay a zero fill and
  // page faults each time. The picture stays in them until the next capture.
  os::CaptureBuffers buffers;

  void bump() {
    if (changes) changes->fetch_add(1);
  }

  template <class F>
  auto locked(F&& f) {
    std::lock_guard lock(shared->mutex);
    return f(shared->state);
  }

  // Sends `info` unless the same id went out less than a second ago; whether the id changed.
  bool announce(const std::string& id, const ScreenInfo& info) {
    const bool changed = last_sent != id;
    const std::int64_t now = now_ms();
    if (!changed && now - last_info_at < kInfoRepeatMs) return false;
    last_info_at = now;
    last_sent = id;
    net::send_to_phone(network, protocol::encode_screen_info(info));
    return changed;
  }

  void reset_on_change(bool changed) {
    if (changed && (enc.last_sps || enc.last_pps)) reset_mirror_encoder(enc, output);
  }

  void run() {
    const std::int64_t start = now_ms();
    enc.stats_start = start;
    enc.encoder = make_encoder(kStartBitrate, kStartFps);
    output.out(fmt::format("  [mirror] H.264 encoder available={} bitrate={} fps={}", enc.encoder.has_value(),
                           kStartBitrate, kStartFps));
    quality = load_stream_quality();
    quality_read_at = start;
    last_info_at = start - kInfoRepeatMs;
    window_since = start;

    while (!stop->load()) {
      const std::int64_t pass_start = now_ms();
      struct Copy {
        bool active;
        std::optional<std::string> target;
        std::uint32_t max_edge;
        bool extended;
      };
      const Copy c = locked([](MirrorShared& s) { return Copy{s.active, s.target, s.max_edge, s.extended}; });
      if (!c.active) break;
      if (pass_start - quality_read_at >= kQualityRereadMs) {
        quality = load_stream_quality();
        quality_read_at = pass_start;
      }
      const MirrorSettings next = mirror_settings(c.max_edge, quality);
      if (!settings || *settings != next) {
        settings = next;
        if (next.bitrate != enc.bitrate || next.fps != enc.fps) {
          enc.bitrate = next.bitrate;
          enc.fps = next.fps;
          enc.encoder.reset();
          enc.encoder = make_encoder(next.bitrate, next.fps);
          enc.last_sps.reset();
          enc.last_pps.reset();
          output.out(fmt::format("  [mirror] encoder reconfigured bitrate={} fps={} available={}", next.bitrate,
                                 next.fps, enc.encoder.has_value()));
        }
      }
      const std::int64_t interval_us = 1'000'000 / std::max<std::uint32_t>(next.fps, 1);
      if (c.extended) extended_step();
      else window_step(c.target, next.max_edge);
      const std::int64_t left_ms = interval_us / 1000 - (now_ms() - pass_start);
      if (left_ms > 0) win::sleep(static_cast<win::DWORD>(left_ms));
    }
    locked([](MirrorShared& s) {
      s.rect.reset();
      s.mirrored_window.reset();
    });
    virtual_display::close_display_ring(ring);
    enc.encoder.reset();
    buffers = {};  // its device contexts go back on the thread that made them
  }

  void window_step(const std::optional<std::string>& target, std::uint32_t max_edge) {
    const auto info = target ? os::window_info(std::string_view(*target)) : os::window_info(std::nullopt);
    if (!info) return no_window_step();
    const std::int64_t now = now_ms();
    if (fallback) {
      if (fallback_window == info->id) return desktop_step(max_edge);
      fallback = false;
      fallback_window.reset();
      window_since = now;
      window_frames = 0;
    }
    if (last_sent != info->id) {
      window_since = now;
      window_frames = 0;
    }
    const MirrorRect rect{info->origin_x, info->origin_y, info->width, info->height};
    locked([&](MirrorShared& s) {
      if (s.mirrored_window != info->id) bump();
      s.rect = rect;
      s.mirrored_window = info->id;
    });
    auto picture = mirror::capture_window_i420(info->id, max_edge, buffers);
    if (picture) {
      ++window_frames;
      fallback = false;
    } else if (window_frames == 0 && now_ms() - window_since >= kNoFramesFallbackMs) {
      output.out(fmt::format("  NO frames 1.8s after start window={} → display fallback", info->id));
      fallback = true;
      fallback_window = info->id;
      window_frames = 0;
    }
    ScreenInfo si = ok_info(info->id, info->app_id, info->app_name, info->title, rect, picture ? picture->width : 0,
                            picture ? picture->height : 0);
    switch (os::can_inject_into(info->id)) {
      case os::TriState::Yes: si.input_ready = true; break;
      case os::TriState::No: si.input_ready = false; break;
      case os::TriState::Undecided: break;
    }
    reset_on_change(announce(info->id, si));
    if (picture) send_mirror_frame(enc, network, *picture, output);
  }

  void desktop_step(std::uint32_t max_edge) {
    auto picture = mirror::capture_desktop_i420(max_edge, buffers);
    const MirrorRect screen{double(win::get_system_metrics(win::sm_xvirtualscreen)),
                            double(win::get_system_metrics(win::sm_yvirtualscreen)),
                            double(std::max(1, win::get_system_metrics(win::sm_cxvirtualscreen))),
                            double(std::max(1, win::get_system_metrics(win::sm_cyvirtualscreen)))};
    locked([&](MirrorShared& s) {
      s.rect = screen;
      if (s.mirrored_window) {
        s.mirrored_window.reset();
        bump();
      }
    });
    const ScreenInfo si = ok_info("display", "display", "Desktop", "Desktop", screen, picture ? picture->width : 0,
                                  picture ? picture->height : 0);
    reset_on_change(announce("display", si));
    if (picture) send_mirror_frame(enc, network, *picture, output);
  }

  void extended_step() {
    if (!ring) ring = virtual_display::open_display_ring();
    if (!ring) return;
    // The picture goes from the driver's mapping straight into the encoder's input (no copy
    // of the whole picture first); the ring's re-check decides whether that input is encoded.
    bool loaded = false;
    const auto started_at = std::chrono::steady_clock::now();
    const auto frame = virtual_display::read_display_frame_with(*ring, [&](const vcam::RingFrameView& f) {
      loaded = false;
      if (f.header.sequence == last_sequence || !enc.encoder) return;
      // The encoder takes even sides only: an odd ring loses its last column or row.
      loaded = mirror::load_picture(*enc.encoder, f.pixels, f.header.width & ~1u, f.header.height & ~1u,
                                    f.header.stride);
    });
    if (!frame) {
      // The driver may not have written the ring at its new size yet when we mapped it: map it
      // afresh next pass rather than keep a view of the old length.
      virtual_display::close_display_ring(ring);
      return;
    }
    if (last_sequence == frame->sequence) return;
    const auto monitor = virtual_display::find_monitor(frame->width, frame->height);
    const MirrorRect rect = monitor.found ? MirrorRect{monitor.left, monitor.top, monitor.width, monitor.height}
                                          : MirrorRect{0, 0, double(frame->width), double(frame->height)};
    locked([&](MirrorShared& s) {
      s.rect = rect;
      s.mirrored_window.reset();
    });
    const std::uint32_t w = frame->width & ~1u, h = frame->height & ~1u;
    (void)announce("extended", ok_info(fmt::format("extended:{}x{}", frame->width, frame->height), "extended",
                                       "Myrtlewave Display", "Myrtlewave Display", rect, w, h));
    if (w >= 2 && h >= 2 && enc.encoder)
      send_units(enc, network, loaded ? mirror::encode_loaded(*enc.encoder) : std::vector<Bytes>{}, w, h, started_at,
                 output);
    last_sequence = frame->sequence;
  }

  void no_window_step() {
    fallback_window.reset();
    locked([&](MirrorShared& s) {
      s.rect.reset();
      if (s.mirrored_window) {
        s.mirrored_window.reset();
        bump();
      }
    });
    const std::int64_t now = now_ms();
    if (last_sent || now - last_info_at >= kInfoRepeatMs) {
      ScreenInfo si;
      si.status = ScreenInfoStatus::NoWindow;
      net::send_to_phone(network, protocol::encode_screen_info(si));
      last_info_at = now;
    }
    last_sent.reset();
    window_frames = 0;
    fallback = false;
  }
};

void join_thread(MirrorController& controller) {
  if (controller.thread) {
    if (controller.thread->joinable()) controller.thread->join();
    controller.thread.reset();
  }
}

void bump(const MirrorController& controller) {
  if (controller.changes) controller.changes->fetch_add(1);
}

}  // namespace

MirrorSettings mirror_settings(std::uint32_t max_edge, const CameraFormat& quality) {
  MirrorSettings s;
  s.max_edge = clamp_u32(max_edge, 320, 4096);
  if (quality.width <= 0 || quality.height <= 0) return s;
  const std::int64_t longest = std::max(quality.width, quality.height);
  s.fps = quality.fps <= 0 ? 30 : clamp_u32(quality.fps, 1, 120);
  const std::int64_t shortest = std::max<std::int64_t>(longest * 9 / 16, 1);
  s.max_edge = static_cast<std::uint32_t>(std::min<std::int64_t>(s.max_edge, longest));
  s.bitrate = clamp_u32(std::int64_t{3} * s.fps * longest * shortest / 25, 1'500'000, 20'000'000);
  return s;
}

void start_mirror_thread(MirrorController& controller, bool extended, std::uint32_t max_edge, LoopOutput output) {
  bump(controller);
  controller.stop->store(true);
  join_thread(controller);
  controller.with_shared([&](MirrorShared& s) {
    s.active = true;
    s.max_edge = max_edge;
    s.rect.reset();
    s.mirrored_window.reset();
    s.extended = extended;
  });
  controller.stop->store(false);
  auto body = std::make_shared<MirrorThread>();
  body->network = controller.network;
  body->shared = controller.shared;
  body->stop = controller.stop;
  body->changes = controller.changes;
  body->output = std::move(output);
  controller.thread.emplace([body] { body->run(); });
}

void stop_mirror(MirrorController& controller) {
  const bool was_extended = controller.with_shared([&](MirrorShared& s) {
    bump(controller);
    s.active = false;
    s.target.reset();
    s.rect.reset();
    s.mirrored_window.reset();
    return std::exchange(s.extended, false);
  });
  controller.stop->store(true);
  join_thread(controller);
  if (was_extended) (void)virtual_display::set_virtual_monitor(std::nullopt);
}

void set_mirror_target(MirrorController& controller, std::optional<std::string> window_id) {
  controller.with_shared([&](MirrorShared& s) {
    bump(controller);
    s.target = std::move(window_id);
    s.mirrored_window.reset();
    s.rect.reset();
  });
}

void follow_frontmost_window(MirrorController& controller, LoopOutput output) {
  const bool extended = controller.with_shared([](const MirrorShared& s) { return s.extended; });
  set_mirror_target(controller, std::nullopt);
  if (!extended) return;
  (void)virtual_display::set_virtual_monitor(std::nullopt);
  const std::uint32_t max_edge =
      controller.with_shared([](const MirrorShared& s) { return std::max<std::uint32_t>(s.max_edge, 1920); });
  start_mirror_thread(controller, false, max_edge, std::move(output));
}

std::expected<void, std::string> extend_display(MirrorController& controller, bool use_max, std::uint32_t max,
                                                std::optional<virtual_display::MonitorSize> size, LoopOutput output) {
  virtual_display::MonitorSize monitor;
  if (size) {
    monitor = *size;
  } else {
    monitor.width = use_max ? std::clamp<std::uint32_t>(max, 320, 4096) : 1920;
    monitor.height = monitor.width * 10 / 16;
  }
  if (controller.with_shared([](const MirrorShared& s) { return s.extended; }))
    (void)virtual_display::set_virtual_monitor(std::nullopt);
  bump(controller);
  if (auto made = virtual_display::set_virtual_monitor(monitor); !made) {
    const std::string message = fmt::format(
        fmt::runtime(pick_text("Extended display failed to come back after the rotation ({}); toggle it off and on",
                               "旋转后的扩展屏创建失败（{}）；请重新打开扩展屏")),
        made.error());
    output.err(fmt::format("  mirror: {}", message));
    queue_notice(message);
    return std::unexpected(made.error());
  }
  start_mirror_thread(controller, true, use_max ? max : std::max(monitor.width, monitor.height), std::move(output));
  return {};
}

protocol::ScreenInfo unavailable_screen_info(std::string detail) {
  ScreenInfo info;
  info.status = ScreenInfoStatus::Unavailable;
  info.detail = std::move(detail);
  return info;
}

void handle_mirror_command(MirrorController& controller, const protocol::ScreenControl& control,
                           const net::NetworkHandle& network, LoopOutput output) {
  using protocol::ScreenControlCommand;
  switch (control.command) {
    case ScreenControlCommand::Start:
      start_mirror_thread(controller, false,
                          control.max_pixel ? clamp_u32(*control.max_pixel, 320, 4096) : std::uint32_t{1920}, output);
      output.out("  mirror: started");
      break;
    case ScreenControlCommand::Stop:
      stop_mirror(controller);
      output.out("  mirror: stopped");
      break;
    case ScreenControlCommand::Select:
      set_mirror_target(controller, control.window_id);
      output.out(fmt::format("  mirror: pinned to {}",
                             control.window_id ? fmt::format("Some(\"{}\")", *control.window_id) : std::string("None")));
      break;
    case ScreenControlCommand::Follow:
      follow_frontmost_window(controller, output);
      output.out("  mirror: following the frontmost window");
      break;
    case ScreenControlCommand::Extend: {
      std::optional<virtual_display::MonitorSize> size;
      bool use_max = false;
      std::uint32_t max = 0;
      if (const auto& d = control.display) {
        const std::int64_t w = d->pixel_width > 0 ? d->pixel_width : d->point_width;
        const std::int64_t h = d->pixel_height > 0 ? d->pixel_height : d->point_height;
        size = virtual_display::MonitorSize{clamp_u32(w, 320, 8192), clamp_u32(h, 320, 8192)};
        use_max = true;
        max = std::max(size->width, size->height);
      } else if (control.max_pixel) {
        use_max = true;
        max = clamp_u32(*control.max_pixel, 320, 8192);
      }
      auto done = extend_display(controller, use_max, max, size, output);
      if (done) {
        output.out("  mirror: extended display started");
      } else {
        output.out(fmt::format("  mirror: extended display unavailable — {}", done.error()));
        net::send_to_phone(network, protocol::encode_screen_info(unavailable_screen_info(done.error())));
      }
      break;
    }
    case ScreenControlCommand::Marks:
    case ScreenControlCommand::Page: break;  // the element observer's
  }
}

}  // namespace mw::app
