#include "selfcheck_win.hpp"

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "control_window.hpp"
#include "features/look.hpp"
#include "mw/app/language.hpp"
#include "mw/base/numeric.hpp"

namespace mw::app {
namespace {

std::mutex g_snapshot_lock;
std::optional<StreamStats> g_snapshot;


std::optional<std::chrono::nanoseconds> age(const std::optional<Clock::time_point>& at, Clock::time_point now) {
  if (!at) return std::nullopt;
  return *at > now ? std::chrono::nanoseconds(0) : std::chrono::nanoseconds(now - *at);
}

struct Card {
  std::string_view zh;
  std::string_view en;
  int x;
  int y;
};
constexpr Card kCards[] = {{"摄像头", "Camera", 24, 24},
                           {"键盘", "Keyboard", 320, 24},
                           {"触控板", "Trackpad", 24, 190},
                           {"麦克风", "Microphone", 320, 190}};

std::string_view state_word(std::uint8_t state, bool chinese) {
  if (state == 0) return choose(chinese, "等待", "Waiting");
  if (state == 1) return choose(chinese, "正常", "OK");
  return choose(chinese, "异常", "Problem");
}

}  // namespace

void store_status_snapshot(const StreamStats& stats) {
  std::lock_guard guard(g_snapshot_lock);
  g_snapshot = stats;
}

std::optional<StreamStats> status_snapshot() {
  std::lock_guard guard(g_snapshot_lock);
  return g_snapshot;
}

net::LiveSignals selfcheck_summary(const StreamStats& s, Clock::time_point now) {
  net::LiveSignals out;
  out.video_receiving = s.frame_rate.has_value();
  out.fps = s.frame_rate ? mw::saturating_trunc<std::int64_t>(*s.frame_rate) : 0;
  if (s.mic_level) out.audio_level = mw::saturating_trunc<std::int64_t>(static_cast<double>(*s.mic_level) * 100.0);
  out.last_key = s.last_key;
  out.last_key_age = age(s.last_key_at, now);
  out.last_gesture = s.cursor_text;
  out.last_gesture_age = age(s.cursor_at, now);
  out.last_frame_age = age(s.last_frame_at, now);
  if (s.resolution) {
    out.width = static_cast<std::uint32_t>(s.resolution->first);
    out.height = static_cast<std::uint32_t>(s.resolution->second);
  }
  out.streaming = s.phone_name.has_value();
  return out;
}

std::string selfcheck_window_title(bool chinese) { return fmt::format("Myrtlewave — {}", chinese ? "自检" : "Self-check"); }

std::array<std::uint8_t, 4> selfcheck_card_states(const net::LiveCheckReport& r) {
  const net::LiveCheckSection* sections[] = {&r.video, &r.keys, &r.gestures, &r.audio};
  std::array<std::uint8_t, 4> states{};
  for (std::size_t i = 0; i < 4; ++i) states[i] = sections[i]->state <= 1 ? sections[i]->state : 2;
  return states;
}

std::vector<ControlSpec> selfcheck_controls(const net::LiveCheckReport& r, bool chinese) {
  const net::LiveCheckSection* sections[] = {&r.video, &r.keys, &r.gestures, &r.audio};
  const auto states = selfcheck_card_states(r);
  std::vector<ControlSpec> c;
  for (int slot = 0; slot < 4; ++slot) {
    const Card& card = kCards[slot];
    const auto& k = *sections[slot];
    const int base = 100 * slot + 100;
    c.push_back({base, ControlKind::Static, {card.x, card.y, card.x + 280, card.y + 22},
                 fmt::format("{}   ·   {}", choose(chinese, card.zh, card.en), state_word(states[slot], chinese)),
                 kHeadingFont});
    c.push_back({base + 1, ControlKind::Static, {card.x, card.y + 28, card.x + 280, card.y + 48}, k.headline, kBodyFont});
    for (std::size_t i = 0; i < k.details.size() && i < 8; ++i) {
      const int n = static_cast<int>(i);
      c.push_back({base + 10 + n, ControlKind::Static, at(card.x + 8, card.y + 52 + 18 * n, 272, 18), k.details[i],
                   kSmallFont});
    }
  }
  c.push_back({40, ControlKind::Static, {24, 350, 424, 370},
               std::string(choose(chinese, "输入是看不见的，所以这里才有这个面板。",
                                  "Input is invisible, which is why this panel exists.")),
               kSmallFont});
  c.push_back({30, ControlKind::Button, at(460, 344, 120, 34), std::string(choose(chinese, "关闭", "Close")), kBodyFont});
  return c;
}

Tone selfcheck_text_tone(int id, const std::array<std::uint8_t, 4>& states) {
  if (id < 100) return Tone::text_faint;
  const int card = (id - 100) / 100;
  const int row = (id - 100) % 100;
  if (row == 0) {
    const std::uint8_t state = states[static_cast<std::size_t>(std::min(card, 3))];
    return state == 1 ? Tone::good : state == 2 ? Tone::attention : Tone::text;
  }
  return row == 1 ? Tone::text_secondary : Tone::text_faint;
}

namespace {

constexpr const char16_t* kSelfCheckClass = u"MyrtlewaveSelfCheck";
constexpr win::UINT_PTR kTimerId = 1;
constexpr win::UINT kTimerMs = 200;

// Lock order: hook cell, then snapshot cell (inside the callback); the main loop takes the
// snapshot cell alone.
std::mutex g_hook_lock;
std::function<net::LiveSignals()> g_hook;
std::mutex g_timer_lock;
std::optional<win::UINT_PTR> g_timer;
std::array<std::atomic<std::uint8_t>, 4> g_states{};

net::LiveSignals summary_from_snapshot() {
  return selfcheck_summary(status_snapshot().value_or(StreamStats{}), Clock::now());
}

void selfcheck_build(win::HWND window) {
  net::LiveSignals summary;
  {
    std::lock_guard guard(g_hook_lock);
    if (g_hook) summary = g_hook();
  }
  const bool chinese = chinese_ui();
  const net::LiveCheckReport report =
      net::live_check_lines(summary, [chinese](std::string_view zh, std::string_view en) { return chinese ? zh : en; });
  for (int card = 0; card < 4; ++card) {
    destroy_children(window, 100 * card + 100, 100 * card + 101);
    destroy_children(window, 100 * card + 110, 100 * card + 117);
  }
  destroy_children(window, 40, 40);
  destroy_children(window, 30, 30);
  const auto states = selfcheck_card_states(report);
  for (std::size_t i = 0; i < states.size(); ++i) g_states[i] = states[i];
  (void)create_controls(window, selfcheck_controls(report, chinese));
}

win::LRESULT selfcheck_wnd_proc(win::HWND window, win::UINT message, win::WPARAM w_param, win::LPARAM l_param) {
  switch (message) {
    case win::wm_create: {
      apply_window_theme(window);
      selfcheck_build(window);
      const win::UINT_PTR timer = win::set_timer(window, kTimerId, kTimerMs, nullptr);
      std::lock_guard guard(g_timer_lock);
      g_timer = timer;
      return 0;
    }
    case win::wm_timer:
      // Redrawing is off while up to 43 controls are remade, then the panel repaints once.
      (void)win::send_message(window, win::wm_setredraw, 0, 0);
      selfcheck_build(window);
      (void)win::send_message(window, win::wm_setredraw, 1, 0);
      (void)win::redraw_window(window, nullptr, nullptr, win::rdw_invalidate | win::rdw_erase | win::rdw_allchildren);
      return 0;
    case win::wm_destroy: {
      std::optional<win::UINT_PTR> timer;
      {
        std::lock_guard guard(g_timer_lock);
        timer = std::exchange(g_timer, std::nullopt);
      }
      if (timer) (void)win::kill_timer(window, *timer);
      std::lock_guard guard(g_hook_lock);
      g_hook = nullptr;
      return 0;
    }
    case win::wm_close: (void)win::destroy_window(window); return 0;
    case win::wm_command:
      if (win::loword(w_param) == 30) (void)win::destroy_window(window);
      return 0;
    case win::wm_drawitem:
      if (l_param) paint_rounded_button(*reinterpret_cast<const win::DRAWITEMSTRUCT*>(l_param), true);
      return 1;
    case win::wm_ctlcolorstatic: {
      std::array<std::uint8_t, 4> states{};
      for (std::size_t i = 0; i < states.size(); ++i) states[i] = g_states[i];
      const int id = win::get_dlg_ctrl_id(reinterpret_cast<win::HWND>(l_param));
      return answer_static_colour(w_param, selfcheck_text_tone(id, states));
    }
    default: break;
  }
  return win::def_window_proc(window, message, w_param, l_param);
}

}  // namespace

bool selfcheck_hook_installed() {
  std::lock_guard guard(g_hook_lock);
  return static_cast<bool>(g_hook);
}

void show_selfcheck() {
  if (raise_existing(kSelfCheckClass)) return;
  {
    std::lock_guard guard(g_hook_lock);
    g_hook = summary_from_snapshot;
  }
  // Painted with the palette's background, like the settings window, so the dark palette's light
  // texts stand on a dark client.
  (void)open_program_window(kSelfCheckClass, selfcheck_wnd_proc, solid_brush(theme_palette().background),
                            selfcheck_window_title(chinese_ui()), 640, 420);
}

}  // namespace mw::app
