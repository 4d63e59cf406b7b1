#include "link_input.hpp"

#include <chrono>
#include <map>
#include <set>

#include <fmt/format.h>

#include "mw/base/log_text.hpp"
#include "mw/input/engine.hpp"
#include "mw/os/windows.hpp"
#include "mw/win/clock.hpp"

namespace mw::app {
namespace {

std::string viewer_text(ViewerId viewer) { return viewer ? fmt::format("Some({})", *viewer) : "None"; }

struct ViewerInputThread {
  std::optional<Sender<CaptureCommand>> capture;
  LinkBridge bridge;
  std::shared_ptr<CaptureAreaCell> cell;
  LoopOutput output;
  input::InputEngine engine;
  bool screen_drag_open = false;
  std::map<ViewerId, bool> grants;
  // Viewers whose release came: the host may still send a grant it decided before the viewer
  // went, and a viewer that left never gets control back.
  std::set<std::uint64_t> departed;

  bool may_control(ViewerId viewer) const {
    const auto it = grants.find(viewer);
    return it != grants.end() && it->second;
  }

  void on(const host_line::Grant& g) {
    if (g.viewer && departed.contains(*g.viewer)) {
      output.err(fmt::format("[link] grant for viewer {} ignored: it has left", viewer_text(g.viewer)));
      return;
    }
    grants[g.viewer] = g.can_control;
    send_link_line(bridge, encode_role_answer(g.viewer, g.can_control));
    output.err(fmt::format("[link] grant viewer={} canControl={}", viewer_text(g.viewer), g.can_control));
  }

  void on(const host_line::Release& r) {
    grants.erase(r.viewer);
    if (r.viewer) departed.insert(*r.viewer);
    input::release_screen_control(engine, screen_drag_open);
    output.err(fmt::format("[link] viewer {} released", viewer_text(r.viewer)));
  }

  void on(const host_line::TargetChange& t) {
    if (may_control(t.viewer)) {
      if (capture) (void)capture->send(CaptureCommand{capture_command::Target{t.target}});
      return;
    }
    send_link_line(bridge, encode_role_answer(t.viewer, false));
    output.err(fmt::format("[link] target {} refused: viewer {} has no control", capture_target_word(t.target),
                           viewer_text(t.viewer)));
  }

  std::optional<CaptureArea> captured_area() {
    std::lock_guard lock(cell->lock);
    return cell->area;
  }

  void on(const host_line::ViewerInput& v) {
    using protocol::ScreenInputAction;
    const auto target = captured_area();
    const std::uint64_t received = wall_clock_micros();
    const auto action = v.input.action;
    AckOutcome outcome = AckOutcome::Pressed;
    std::uint64_t injected = 0;
    if (!may_control(v.viewer)) {
      outcome = AckOutcome::Refused;
    } else if (action == ScreenInputAction::ChooseOption || action == ScreenInputAction::PressElement) {
      outcome = AckOutcome::Unmappable;
    } else if (!target) {
      outcome = AckOutcome::Stale;
    } else {
      const auto start = std::chrono::steady_clock::now();
      if (action != ScreenInputAction::Move) {
        if (target->window)
          if (auto focused = os::focus_window(*target->window); !focused)
            output.err("[link] " + focused.error());
        if (action == ScreenInputAction::DragStart) screen_drag_open = true;
        if (action == ScreenInputAction::DragEnd) screen_drag_open = false;
      }
      input::apply_screen_input(engine, v.input, target->x, target->y, target->width, target->height,
                                target->window);
      injected = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    }
    for (auto& line : encode_input_ack(v.viewer, v.input, outcome, injected, received, engine.backend.backend_cursor_pos))
      send_link_line(bridge, std::move(line));
  }

  void on(const host_line::ViewerKey& k) {
    if (may_control(k.viewer)) input::send_key_actions(engine, k.key);
  }

  // Key-frame and quality requests go to the capture thread, never here.
  void on(const host_line::KeyFrameRequest&) {}
  void on(const host_line::QualityChange&) {}
};

}  // namespace

std::uint64_t wall_clock_micros() {
  win::FILETIME ft{};
  win::get_system_time_precise_as_file_time(&ft);
  const std::uint64_t since_1601 = (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  constexpr std::uint64_t kUnixEpoch = 116'444'736'000'000'000ull;
  if (since_1601 < kUnixEpoch) return 0;
  const std::uint64_t t = since_1601 - kUnixEpoch;
  return t / 10'000'000 * 1'000'000 + t % 10'000'000 / 10;
}

void run_link_input_thread(Receiver<HostLineMessage> host_lines, std::optional<Sender<CaptureCommand>> capture,
                           LinkBridge bridge, std::shared_ptr<CaptureAreaCell> area, LoopOutput output) {
  ViewerInputThread t{std::move(capture), std::move(bridge), std::move(area), std::move(output), {}, false, {}, {}};
  for (;;) {
    auto message = host_lines.recv_blocking();
    if (!message || std::holds_alternative<HostLineStop>(*message)) break;
    if (const auto* error = std::get_if<HostLineError>(&*message)) {
      t.output.err("[link] dropped a host line: " + escape_for_log(error->text));
      continue;
    }
    std::visit([&](const auto& line) { t.on(line); }, std::get<HostLine>(*message));
  }
  for (const auto& [viewer, can] : t.grants)
    if (can) {
      input::release_screen_control(t.engine, t.screen_drag_open);
      break;
    }
}

}  // namespace mw::app
