#include "link_capture.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "mw/base/clock.hpp"
#include "mw/link_lines/app_lines.hpp"
#include "mw/mirror/capture.hpp"
#include "mw/mirror/link_encoder.hpp"
#include "mw/os/windows.hpp"
#include "mw/win/clock.hpp"
#include "mw/win/desktop.hpp"

namespace mw::app {
namespace {

using namespace std::chrono_literals;
using mirror::QualityTier;

// A pinned app whose window stays away this many cycles in a row gives way to the desktop.
constexpr std::uint32_t kPinnedAppPatience = 61;
constexpr std::chrono::milliseconds kRetryDelay{200};
constexpr auto kStatsEvery = 5s;

// The picture stays in the capture thread's buffers until the next capture.
struct Picture {
  mirror::I420View frame;
  CaptureArea area;
};

std::uint32_t clamp_side(double v) {
  if (!(v > 0)) return 0;
  return v >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(v);
}

void sleep_for(Clock::duration d) {
  const auto ms = std::chrono::round<std::chrono::milliseconds>(d).count();
  if (ms > 0) win::sleep(static_cast<win::DWORD>(ms));
}

class CaptureThread {
 public:
  CaptureThread(Receiver<CaptureCommand> commands, std::shared_ptr<CaptureAreaCell> cell, LinkBridge bridge,
                LoopOutput output)
      : commands_(std::move(commands)), cell_(std::move(cell)), bridge_(std::move(bridge)), output_(std::move(output)) {}

  void run() {
    while (apply_commands()) {
      const QualityTier tier = state_.tier;
      const std::uint32_t fps = mirror::tier_frame_rate(tier), max_edge = mirror::tier_max_edge(tier);
      auto picture = capture(max_edge);
      if (!picture) {
        no_picture();
        sleep_for(kRetryDelay);
        continue;
      }
      failures_ = 0;
      if (!encode_and_send(std::move(*picture))) return;
      log_statistics(tier, max_edge, fps);
      pace(fps);
    }
  }

 private:
  // False on Stop.
  bool apply_commands() {
    for (;;) {
      auto command = commands_.try_recv();
      if (!command) return true;  // empty, or every sender gone: keep capturing
      if (std::holds_alternative<capture_command::Stop>(*command)) return false;
      if (std::holds_alternative<capture_command::Idr>(*command)) state_.key_frame_requested = key_asked_ = true;
      if (const auto* q = std::get_if<capture_command::Quality>(&*command); q && q->tier != state_.tier) {
        state_.tier = q->tier;
        mirror::reset_link_encoder(state_);
        err(fmt::format("[link] tier → {}", mirror::tier_word(q->tier)));
      }
      if (const auto* t = std::get_if<capture_command::Target>(&*command); t && mirror::set_capture_target(state_, t->target)) {
        err(fmt::format("[link] target → {}", capture_target_word(t->target)));
        forget_target();
      }
    }
  }

  void forget_target() {
    pinned_.reset();
    failures_ = 0;
    announced_.reset();
  }

  std::optional<Picture> capture_window(const std::string& id, std::uint32_t max_edge) {
    const auto info = os::window_info(std::string_view(id));
    if (!info) return std::nullopt;
    auto frame = mirror::capture_window_i420(info->id, max_edge, buffers_);
    if (!frame) return std::nullopt;
    return Picture{*frame, CaptureArea{info->id, info->origin_x, info->origin_y, info->width, info->height}};
  }

  std::optional<Picture> capture(std::uint32_t max_edge) {
    const CaptureTarget& target = state_.target;
    switch (target.kind) {
      case CaptureTarget::Kind::Desktop: {
        auto frame = mirror::capture_desktop_i420(max_edge, buffers_);
        if (!frame) return std::nullopt;
        CaptureArea area;
        area.x = win::get_system_metrics(win::sm_xvirtualscreen);
        area.y = win::get_system_metrics(win::sm_yvirtualscreen);
        area.width = std::max(1, win::get_system_metrics(win::sm_cxvirtualscreen));
        area.height = std::max(1, win::get_system_metrics(win::sm_cyvirtualscreen));
        return Picture{*frame, std::move(area)};
      }
      case CaptureTarget::Kind::Current: {
        // The foreground window, never one of this program's own.
        const auto info = os::window_info(std::nullopt);
        if (!info) return std::nullopt;
        return capture_window(info->id, max_edge);
      }
      case CaptureTarget::Kind::App: {
        if (!pinned_ || pinned_->first != target.id) {
          auto window = os::resolve_share_target(target.id);
          // Brought to the front once, when first found; the viewer may move on from there.
          if (window) (void)os::focus_window(*window);
          pinned_.emplace(target.id, std::move(window));
        }
        if (!pinned_->second) return std::nullopt;
        return capture_window(*pinned_->second, max_edge);
      }
    }
    return std::nullopt;
  }

  void no_picture() {
    ++failures_;
    if (state_.target.kind != CaptureTarget::Kind::App || failures_ < kPinnedAppPatience) return;
    err("[link] the pinned app has no window; back to the desktop");
    mirror::set_capture_target(state_, CaptureTarget{});
    forget_target();
  }

  // False when the bridge refused the frame: the capture ends.
  bool encode_and_send(Picture picture) {
    const auto now = Clock::now();
    const auto since = now > start_ ? now - start_ : Clock::duration::zero();
    const auto t = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
    const std::pair size{picture.frame.width, picture.frame.height};
    if (state_.last_size && *state_.last_size != size) mirror::reset_link_encoder(state_);
    state_.last_size = size;
    if (!state_.encoder) return true;  // dropped until an encoder can be made again
    if (state_.key_frame_requested) {
      state_.encoder->force_intra_frame();
      state_.key_frame_requested = false;
    }
    const CaptureArea& a = picture.area;
    state_.area = mirror::CaptureRect{a.x, a.y, a.width, a.height};
    const auto unit = mirror::encode_access_unit(*state_.encoder, picture.frame);
    if (!unit || !unit->has_value()) return true;
    ++state_.frames;
    {
      std::lock_guard lock(cell_->lock);
      cell_->area = std::move(picture.area);
    }
    if (!send_frame_line(bridge_, encode_frame_line(**unit, t), output_.err)) {
      err("[link] the host stopped reading; ending the capture");
      return false;
    }
    // One line per request the host made (a viewer joining or losing pictures): what a viewer
    // stuck on a grey picture would want to see in the log.
    if (key_asked_ && (**unit).is_idr) {
      err("[link] key picture sent on the host's request");
      key_asked_ = false;
    }
    if (announced_ != state_.target) {
      send_link_line(bridge_, encode_target_line(announced_target()));
      announced_ = state_.target;
    }
    return true;
  }

  // The target as the host shows it: an app under the name the system gives it now.
  CaptureTarget announced_target() const {
    CaptureTarget target = state_.target;
    if (target.kind != CaptureTarget::Kind::App) return target;
    for (auto& entry : os::list_app_windows())
      if (entry.app_id == target.id) {
        target.name = std::move(entry.name);
        break;
      }
    return target;
  }

  void log_statistics(QualityTier tier, std::uint32_t max_edge, std::uint32_t fps) {
    const auto now = Clock::now();
    if (now - stats_mark_ < kStatsEvery) return;
    const std::string suffix = state_.target.kind == CaptureTarget::Kind::App ? fmt::format(" ({})", state_.target.id) : "";
    const auto w = state_.area ? clamp_side(state_.area->width) : 0, h = state_.area ? clamp_side(state_.area->height) : 0;
    err(fmt::format("[link] tier={} maxEdge={} fps={} target={}{}", mirror::tier_word(tier), max_edge, fps,
                    capture_target_word(state_.target), suffix) +
        fmt::format(" frames={} frame={}x{} queue={}", state_.frames, w, h, bridge_.frames->count.load()));
    stats_mark_ = now;
  }

  // What is left of the frame slot; a slow cycle is followed by none.
  void pace(std::uint32_t fps) {
    const auto interval = std::chrono::microseconds(1'000'000 / fps);
    const auto elapsed = Clock::now() - pace_mark_;
    if (elapsed < 1s && elapsed < interval) sleep_for(interval - elapsed);
    pace_mark_ = Clock::now();
  }

  void err(std::string_view line) const {
    if (output_.err) output_.err(line);
  }

  Receiver<CaptureCommand> commands_;
  std::shared_ptr<CaptureAreaCell> cell_;
  LinkBridge bridge_;
  LoopOutput output_;
  mirror::LinkEncoderState state_ = mirror::new_tier_encoder(QualityTier::Auto);
  // Kept from picture to picture: a fresh full-size bitmap and picture every cycle would pay
  // a zero fill and page faults each time.
  os::CaptureBuffers buffers_;
  // The pinned app id last resolved and the window found for it, if any.
  std::optional<std::pair<std::string, std::optional<std::string>>> pinned_;
  std::uint32_t failures_ = 0;
  std::optional<CaptureTarget> announced_;
  bool key_asked_ = false;  // the host asked for a key picture that has not gone out yet
  Clock::time_point start_ = Clock::now(), pace_mark_ = start_, stats_mark_ = start_;
};

}  // namespace

void link_capture_thread(Receiver<CaptureCommand> commands, std::shared_ptr<CaptureAreaCell> area, LinkBridge bridge,
                         LoopOutput output) {
  CaptureThread(std::move(commands), std::move(area), std::move(bridge), std::move(output)).run();
}

std::string encode_frame_line(const mirror::EncodedAccessUnit& unit, std::uint64_t timestamp_micros) {
  return link_lines::write_frame_line(unit.avcc, unit.sps, unit.pps, timestamp_micros);
}

std::string encode_target_line(const CaptureTarget& target) {
  return link_lines::write_app_line(link_lines::TargetLine{target});
}

}  // namespace mw::app
