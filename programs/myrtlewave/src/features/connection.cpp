#include "features/connection.hpp"

#include <fmt/format.h>

#include "mw/app/language.hpp"
#include "mw/app/status_text.hpp"

namespace mw::app {
using namespace net::status;

namespace {

std::string_view on_off(bool on) { return on ? pick_text("on", "开") : pick_text("off", "关"); }

// The phone features the console can switch, with their labels and the snapshot flag that
// holds each one's state.
struct FeatureLabel {
  protocol::Feature feature;
  std::string_view english;
  std::string_view chinese;
  bool protocol::FeatureStateSnapshot::*flag;
};
constexpr FeatureLabel kFeatureLabels[] = {
    {protocol::Feature::Camera, "camera", "摄像头", &protocol::FeatureStateSnapshot::camera_on},
    {protocol::Feature::Microphone, "mic", "麦克风", &protocol::FeatureStateSnapshot::mic_on},
    {protocol::Feature::Voice, "voice", "语音输入", &protocol::FeatureStateSnapshot::voice_on},
    {protocol::Feature::Trackpad, "trackpad", "触控板", &protocol::FeatureStateSnapshot::trackpad_on},
    {protocol::Feature::Keyboard, "keyboard", "键盘", &protocol::FeatureStateSnapshot::keyboard_on},
};

}  // namespace

void ConnectionFeature::start(const net::ConnectionStatus& current) {
  was_live = std::holds_alternative<Live>(current);
  live_flag->store(was_live);
  live_generation->store(was_live ? 1 : 0);
}

void ConnectionFeature::on_status_change(AppContext& app, const net::ConnectionStatus& status,
                                         bool video_arrived) {
  const bool live = std::holds_alternative<Live>(status);
  if (live) {
    input_may_be_held = true;
    in_use_by.reset();
  } else {
    // The loop releases what the input engine holds (handle_status_change).
    input_may_be_held = false;
    if (const auto* in_use = std::get_if<InUse>(&status)) {
      if (in_use_by == in_use->owner) return;
      in_use_by = in_use->owner;
    } else if (in_use_by) {
      return;  // after InUse only a different holder or Live is shown
    }
  }
  if (live != was_live) {
    live_generation->fetch_add(1);
    live_flag->store(live);
  }
  if (!live) {
    ui_set_feature_state(app.ui, std::nullopt);
    features.reset();
  }
  was_live = live;

  const std::string line = status_line(status, video_arrived);
  if (line != last_status_line) {
    app.output.out(line);
    last_status_line = line;
  }
  if (std::holds_alternative<Offline>(status)) app.output.out(offline_hint_line());

  const std::string tray = tray_status_text(status, video_arrived);
  const net::ConnectionDiagnostics diagnosis = app.network.diagnostics.get();
  const RouteVerdict route = diagnose_route(diagnosis);
  std::string verdict = verdict_text(diagnosis, route);
  std::string report = connection_status_report(diagnosis, route, chinese_ui());
  app.ui.update([&](UiState& ui) {
    ui.status_text = tray;
    ui.connection_hint = std::move(verdict);
    ui.status_report = std::move(report);
  });
  post_to_tray(app.ui, kWmTrayRefresh);
}

void ConnectionFeature::on(AppContext& app, const net::event::Status& e) {
  std::optional<std::pair<std::string, std::optional<std::string>>> pair;
  if (const auto* live = std::get_if<Live>(&e.status)) pair.emplace(live->name, net::streaming_phone(app.network));
  const bool differs = !pair || !session_pair || pair->first != session_pair->first;
  if (differs) {
    session_pair = std::move(pair);
    session_counter->fetch_add(1);
  }
}

void ConnectionFeature::on(AppContext& app, const net::event::PhonesChanged& e) {
  if (!app.options.list && !last_status_line.empty()) return;
  if (e.phones.empty()) {
    app.output.out(fmt::format("  {}", pick_text("no iPhones found yet…", "还没发现 iPhone…")));
    return;
  }
  for (const auto& phone : e.phones)
    app.output.out(fmt::format("  {} {}  @ {}:{}", pick_text("found:", "已发现："), phone.name,
                               phone.host.value_or("(resolving)"), phone.port));
}

void ConnectionFeature::on(AppContext& app, const net::event::FeatureState& e) {
  ui_set_feature_state(app.ui, e.state);
  features = e.state;
}

void ConnectionFeature::on(AppContext& app, const net::event::RoundTrip& e) {
  const auto now = Clock::now();
  if (e.ms >= 500 && now - latency_logged_at > std::chrono::seconds(5)) {
    latency_logged_at = now;
    app.output.out(fmt::format("  latency spike: {} ms", e.ms));
  }
}

void ConnectionFeature::toggle_feature(AppContext& app, protocol::Feature feature, std::optional<bool> state) {
  for (const auto& f : kFeatureLabels) {
    if (f.feature != feature) continue;
    const bool current = features ? (*features).*(f.flag) : false;
    const bool next = state.value_or(!current);
    net::set_feature(app.network, feature, next);
    app.output.out(fmt::format("  → {} {}", pick_text(f.english, f.chinese), on_off(next)));
  }
}

void ConnectionFeature::reconnect(AppContext& app) {
  // A live session (one the phone started, say) is the connection's to redial or keep.
  if (connect_target && !was_live)
    net::connect_to(app.network, connect_target->first, connect_target->second);
  else
    net::reconnect(app.network);
}

void ConnectionFeature::switch_camera(AppContext& app) {
  net::switch_camera(app.network);
  app.output.out(fmt::format("  → {}", pick_text("switching camera", "正在切换摄像头")));
}

void ConnectionFeature::explain(AppContext& app) {
  // A copy of the diagnosis, so the report needs nothing of the loop afterwards.
  const net::ConnectionDiagnostics copy = app.network.diagnostics.get();
  const RouteVerdict verdict = diagnose_route(copy);
  app.output.out("");
  app.output.out(connection_status_report(copy, verdict, chinese_ui()));
}

}  // namespace mw::app
