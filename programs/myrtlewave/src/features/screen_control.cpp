#include "features/screen_control.hpp"


#include <fmt/format.h>

#include <future>
#include <thread>

#include "mw/base/clock.hpp"
#include "mw/os/screen_ref.hpp"
#include "mw/os/windows.hpp"
#include "mw/protocol/screen_messages.hpp"
#include "mw/win/clock.hpp"
#include "mw/win/thread_description.hpp"

namespace mw::app {
namespace {

using protocol::PressOutcome;

std::atomic<std::uint64_t> g_observation_counter{0};

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000;

std::string_view display_name(PressOutcome outcome) {
  switch (outcome) {
    case PressOutcome::Pressed: return "Pressed";
    case PressOutcome::Stale: return "Stale";
    case PressOutcome::Ambiguous: return "Ambiguous";
    case PressOutcome::Unreadable: return "Unreadable";
    case PressOutcome::Refused: return "Refused";
    case PressOutcome::NoTarget: return "NoTarget";
  }
  return "NoTarget";
}

os::TargetFrame frame_of(const MirrorRect& r) { return {r.x, r.y, r.width, r.height}; }


}  // namespace

MirrorSnapshot mirror_snapshot(const MirrorController& controller) {
  return controller.with_shared([&](const MirrorShared& s) {
    return MirrorSnapshot{s.mirrored_window, controller.changes ? controller.changes->load() : 0};
  });
}

std::optional<MirrorRect> mirror_geometry(const MirrorController& controller) {
  return controller.with_shared([](const MirrorShared& s) { return s.rect; });
}

// ---- observer ---------------------------------------------------------------------------------

std::string observation_id_text(std::int64_t filetime, std::uint64_t counter) {
  const std::uint64_t nanos =
      filetime < kUnixEpochAsFileTime ? 0 : static_cast<std::uint64_t>(filetime - kUnixEpochAsFileTime) * 100;
  return fmt::format("{}-{}", nanos, counter);
}

std::string next_observation_id() {
  const std::uint64_t counter = g_observation_counter.fetch_add(1);
  win::FILETIME now{};
  win::get_system_time_precise_as_file_time(&now);
  const auto filetime = static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  return observation_id_text(filetime, counter);
}

void start_element_observer(MirrorController& controller, net::NetworkHandle network,
                            std::chrono::milliseconds repeat) {
  auto [requests, receiver] = unbounded_channel<std::uint64_t>();
  controller.observer_queue = std::move(requests);
  controller.network = network;
  controller.observer_stop->store(false);
  std::thread(run_element_observer, std::move(receiver), std::move(network), controller.shared,
              controller.observations, controller.observer_stop, repeat)
      .detach();
}

void run_element_observer(Receiver<std::uint64_t> requests, net::NetworkHandle network,
                          std::shared_ptr<MirrorSharedCell> shared, std::shared_ptr<ObservationStoreCell> observations,
                          std::shared_ptr<std::atomic<bool>> stop, std::chrono::milliseconds repeat) {
  std::uint64_t page = 0;
  for (;;) {
    if (stop->load()) return;
    auto request = requests.recv_blocking(repeat);
    if (request) page = *request;
    else if (request.error() == RecvStatus::Closed) return;
    if (stop->load()) return;

    std::optional<std::string> window;
    std::optional<MirrorRect> rect;
    bool active = false;
    {
      std::lock_guard lock(shared->mutex);
      window = shared->state.mirrored_window;
      rect = shared->state.rect;
      active = shared->state.active;
    }
    if (!window || !rect || !active) continue;

    const auto snapshot = os::observe_window_elements(*window, frame_of(*rect));
    protocol::ScreenElements elements;
    {
      std::lock_guard lock(observations->mutex);
      elements = os::record_observation(observations->store, snapshot, next_observation_id(), page);
    }
    send_to_phone(network, protocol::encode_screen_elements(elements));
  }
}

// ---- press ------------------------------------------------------------------------------------

PressAttempt press_element_in_worker(const MirrorController& controller, std::string_view ref) {
  PressTarget target;
  {
    std::lock_guard lock(controller.shared->mutex);
    const auto& s = controller.shared->state;
    if (!s.mirrored_window || !s.rect) return {{PressOutcome::NoTarget, "no window is being mirrored", {}}, {}};
    target = {*s.mirrored_window, *s.rect, controller.changes ? controller.changes->load() : 0};
  }
  std::vector<os::Observation> held;
  {
    std::lock_guard lock(controller.observations->mutex);
    held = controller.observations->store.observations;
  }
  const os::PressResult failed{PressOutcome::NoTarget, "the UI Automation worker could not start", {}};
  try {
    std::packaged_task<os::PressResult()> task(
        [window = target.window, ref = std::string(ref), held = std::move(held), rect = target.rect] {
          (void)win::set_thread_description(u"uia-press");
          return os::press_element_by_ref(window, ref, frame_of(rect), held);
        });
    auto result = task.get_future();
    std::thread(std::move(task)).join();
    return {result.get(), std::move(target)};
  } catch (const std::exception&) {
    return {failed, {}};
  }
}

// ---- option choice ----------------------------------------------------------------------------

void run_choose_option_worker(Receiver<OptionChoiceRequest> requests,
                              std::shared_ptr<std::atomic<std::uint64_t>> generation, LoopOutput output) {
  for (;;) {
    auto request = requests.recv_blocking();
    if (!request) return;
    const auto chosen =
        os::choose_native_option(request->window_id, request->name, request->option, *generation, request->generation);
    if (chosen) output.out("  mirror: native option selected");
    else output.err("  mirror: native option could not be selected; no keys were sent");
  }
}

// ---- the loop's side ----------------------------------------------------------------------------

void ScreenControlFeature::start(AppContext& app, MirrorController& mirror, std::chrono::milliseconds repeat) {
  start_element_observer(mirror, app.network, repeat);
  controller = &mirror;
  auto [sender, receiver] = bounded_channel<OptionChoiceRequest>(kOptionQueueCapacity);
  option_requests = std::move(sender);
  std::thread(run_choose_option_worker, std::move(receiver), mirror.changes, app.output).detach();
}

void ScreenControlFeature::shut_down() {
  option_requests.close();
  if (controller) {
    // Dropping the only sender ends the observer.
    controller->observer_stop->store(true);
    controller->observer_queue = {};
    controller = nullptr;
  }
}

void ScreenControlFeature::on(AppContext& app, const net::event::ScreenControl& e) {
  using protocol::ScreenControlCommand;
  std::uint64_t page = 0;
  switch (e.control.command) {
    case ScreenControlCommand::Marks: app.output.out("  mirror: marks requested"); break;
    case ScreenControlCommand::Page:
      page = e.control.page && *e.control.page > 0 ? static_cast<std::uint64_t>(*e.control.page) : 0;
      app.output.out(fmt::format("  mirror: marks page {} requested", page));
      break;
    default: return;  // the mirror's own commands
  }
  if (controller) controller->observer_queue.send(page);
}

void ScreenControlFeature::on(AppContext& app, const net::event::ScreenInput& e, bool locked) {
  switch (e.input.action) {
    case protocol::ScreenInputAction::PressElement: press(app, e.input, locked); break;
    case protocol::ScreenInputAction::ChooseOption: choose(app, e.input, locked); break;
    default: break;
  }
}

void ScreenControlFeature::press(AppContext& app, const protocol::ScreenInput& input, bool locked) {
  const bool can_click = click && !app.options.no_input;
  PressAttempt attempt;
  if (locked) {
    attempt.result = {PressOutcome::Refused, "this computer is locked", {}};
  } else if (app.options.no_input) {
    // Watch only: nothing is pressed, not even through Invoke.
    attempt.result = {PressOutcome::Refused, "input injection is disabled on this computer", {}};
  } else if (!controller) {
    attempt.result = {PressOutcome::NoTarget, "the UI Automation worker could not start", {}};
  } else {
    attempt = press_element_in_worker(*controller, input.ref);
  }
  os::PressResult& result = attempt.result;
  if (result.click_point && controller && attempt.target) {
    // The click point is a fraction of the frame the press was made against, so the click uses
    // that same frame; a click after the mirror moved to another window would land in that
    // other window.
    const PressTarget& target = *attempt.target;
    const auto now = mirror_snapshot(*controller);
    if (now.window != target.window || now.changes != target.changes) {
      result = {PressOutcome::Refused, "the mirror target changed before the click", {}};
    } else {
      if (auto focused = os::focus_window(target.window); !focused) app.output.err("  " + focused.error());
      if (can_click) {
        protocol::ScreenInput at;
        at.action = protocol::ScreenInputAction::Click;
        at.u = static_cast<float>(result.click_point->x);
        at.v = static_cast<float>(result.click_point->y);
        at.modifiers = input.modifiers;
        click(at, target.rect, target.window);
      } else {
        result = {PressOutcome::Refused, "input injection is disabled on this computer", {}};
      }
    }
  }
  app.output.out(fmt::format("  mirror: press ref={} → {} ({})", input.ref, display_name(result.outcome), result.text));
  if (!input.request_id.empty()) {
    send_to_phone(app.network,
                  protocol::encode_screen_input_result({input.request_id, result.outcome, result.text}));
  }
  if (result.outcome == PressOutcome::Pressed) mark_screen_input();
}

void ScreenControlFeature::choose(AppContext& app, const protocol::ScreenInput& input, bool locked) {
  if (!controller || !click || app.options.no_input || locked) return;
  const auto snapshot = mirror_snapshot(*controller);
  if (!snapshot.window) return;
  if (auto focused = os::focus_window(*snapshot.window); !focused) {
    app.output.err("  " + focused.error());
    return;
  }
  switch (option_requests.try_send(OptionChoiceRequest{*snapshot.window, input.name, input.option, snapshot.changes})) {
    case SendStatus::Ok: mark_screen_input(); break;
    case SendStatus::Full: app.output.err("  mirror: native option queue is busy; request dropped"); break;
    case SendStatus::Closed: app.output.err("  mirror: native option worker unavailable"); break;
  }
}

}  // namespace mw::app
