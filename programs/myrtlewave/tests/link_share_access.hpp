// The share's private state, as the tests set it up and read it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "features/share/link_share.hpp"

namespace mw::app {

struct LinkShareTestAccess {
  static LinkShareState state(const LinkShare& s) {
    std::lock_guard lock(s.mutex_);
    return s.state_;
  }
  static void set_state(LinkShare& s, LinkShareState state) { s.set_state(std::move(state)); }
  static std::int64_t state_since_ms(const LinkShare& s) {
    std::lock_guard lock(s.mutex_);
    return s.state_since_ms_;
  }
  static std::uint64_t viewer_count(const LinkShare& s) {
    std::lock_guard lock(s.mutex_);
    return s.viewer_count_;
  }
  static void set_viewers(LinkShare& s, std::vector<ViewerEntry> viewers, std::string quality) {
    std::lock_guard lock(s.mutex_);
    s.viewers_ = std::move(viewers);
    s.quality_ = std::move(quality);
  }
  static std::vector<std::string> host_lines(const LinkShare& s) {
    std::lock_guard lock(s.mutex_);
    return s.host_lines_;
  }
  static void set_host_lines(LinkShare& s, std::vector<std::string> lines) {
    std::lock_guard lock(s.mutex_);
    s.host_lines_ = std::move(lines);
  }
  static LinkConfig config(const LinkShare& s) {
    std::lock_guard lock(s.mutex_);
    return s.config_;
  }
  static std::string secret(const LinkShare& s) {
    std::lock_guard lock(s.mutex_);
    return s.secret_;
  }
  // A run of the host as a start leaves it, for the bridge to open against `port`.
  static void begin_run(LinkShare& s, std::uint16_t port, std::string secret) {
    std::lock_guard lock(s.mutex_);
    s.config_.app_port = port;
    s.secret_ = std::move(secret);
    s.run_ = ++s.runs_started_;
  }
  static std::optional<LinkBridge> bridge(const LinkShare& s) { return s.current_bridge(); }
  static void attach_bridge(LinkShare& s, LinkBridge bridge) {
    std::lock_guard lock(s.mutex_);
    s.bridge_ = std::move(bridge);
  }
  static void set_audio_queue(LinkShare& s, Sender<LinkAudioCommand> audio) {
    std::lock_guard lock(s.mutex_);
    s.audio_queue_ = std::move(audio);
  }
  static bool has_focus_queue(const LinkShare& s) {
    std::lock_guard lock(s.mutex_);
    return s.focus_queue_.has_value();
  }
  static void set_host(LinkShare& s, HostProcess host) {
    std::lock_guard lock(s.host_mutex_);
    s.host_.emplace(std::move(host));
  }
  static bool host_running(LinkShare& s) {
    std::lock_guard lock(s.host_mutex_);
    return s.host_ && s.host_->running();
  }
  static std::atomic<bool>& busy(LinkShare& s) { return s.busy_; }
  static std::size_t threads(const LinkShare& s) { return s.threads_.size(); }
  static ShareFailure classify_host_exit(LinkShare& s) { return s.classify_host_exit(); }
  static void open_link_bridge(LinkShare& s) { s.open_link_bridge(); }
};

}  // namespace mw::app
