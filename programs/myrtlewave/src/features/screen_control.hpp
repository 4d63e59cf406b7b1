// Acting on the mirrored window's controls: the element observer that sends the phone pages of
// the window's marks, pressing an element by its reference on a short-lived worker, and
// choosing a native drop-down entry on the long-lived option-choice worker.
//
// UI Automation blocks for as long as the window takes to answer, so none of it runs on the
// loop: the observer and the option-choice worker are threads of their own (never joined; they
// end when their queue closes), and a press runs on a "uia-press" thread that the loop waits
// for.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mirror_state.hpp"
#include "mw/app/app_context.hpp"
#include "mw/base/channel.hpp"
#include "mw/net/network.hpp"
#include "mw/os/uia.hpp"

namespace mw::app {

// How long the observer waits for a request before it repeats the last one.
inline constexpr std::chrono::milliseconds kObserverRepeat{2000};

// Starts the element observer on `controller`'s record and observation store; it ends when the
// controller's observer queue closes.
void start_element_observer(MirrorController& controller, net::NetworkHandle network,
                            std::chrono::milliseconds repeat = kObserverRepeat);
// The observer's body: one page per request, and the last request again after `repeat` of quiet.
void run_element_observer(Receiver<std::uint64_t> requests, net::NetworkHandle network,
                          std::shared_ptr<MirrorSharedCell> shared, std::shared_ptr<ObservationStoreCell> observations,
                          std::shared_ptr<std::atomic<bool>> stop, std::chrono::milliseconds repeat);

// "<Unix nanoseconds>-<counter>" from a FILETIME reading (100 ns since 1601; before 1970: 0).
std::string observation_id_text(std::int64_t filetime, std::uint64_t counter);
// The next observation id: the precise time now and the process-wide counter, which advances
// once per call.
std::string next_observation_id();

// What a press was made against: the mirrored window, its frame and the mirror's change
// counter, all read under one lock.
struct PressTarget {
  std::string window;
  MirrorRect rect;
  std::uint64_t changes = 0;
};
struct PressAttempt {
  os::PressResult result;
  // Present whenever the worker ran: a click point is a fraction of this frame.
  std::optional<PressTarget> target;
};

// Presses the element `ref` names in the mirrored window on a "uia-press" thread and waits for it.
PressAttempt press_element_in_worker(const MirrorController& controller, std::string_view ref);

struct OptionChoiceRequest {
  std::string window_id;
  std::string name;
  std::string option;
  std::uint64_t generation = 0;
};
inline constexpr std::size_t kOptionQueueCapacity = 4;

// The option-choice worker's body: one choice after another until the queue closes.
void run_choose_option_worker(Receiver<OptionChoiceRequest> requests,
                              std::shared_ptr<std::atomic<std::uint64_t>> generation, LoopOutput output);

struct ScreenControlFeature {
  // The main loop's mirror record, while the observer runs.
  MirrorController* controller = nullptr;
  BoundedSender<OptionChoiceRequest> option_requests;
  // Clicks inside the mirrored rectangle for a press the element could not take itself; none
  // while this program injects no input.
  std::function<void(const protocol::ScreenInput& click, const MirrorRect& rect,
                     const std::optional<std::string>& window)>
      click;

  // Start-up: the observer and the option-choice worker, on the mirror's change counter.
  void start(AppContext& app, MirrorController& mirror, std::chrono::milliseconds repeat = kObserverRepeat);

  // Events: "marks" and "page" ask the observer for a page.
  void on(AppContext& app, const net::event::ScreenControl& e);
  // "pressElement" and "chooseOption"; other actions are the pointer's.
  void on(AppContext& app, const net::event::ScreenInput& e, bool locked);

  // Shutdown: the observer and the option-choice worker end as their queues close.
  void shut_down();

 private:
  void press(AppContext& app, const protocol::ScreenInput& input, bool locked);
  void choose(AppContext& app, const protocol::ScreenInput& input, bool locked);
};

}  // namespace mw::app
