// The values that several of the link's lines carry: the share's quality tier, what a share
// shows, and one application of the main program's list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace mw::link_lines {

enum class QualityTier : std::uint8_t { Clear = 0, Auto = 1, Smooth = 2 };

// "clear", "auto", "smooth".
std::string_view tier_word(QualityTier tier);
// Exact, case-sensitive.
std::optional<QualityTier> tier_from_word(std::string_view word);

// What a share shows. `id` ("pid:<pid>" on the main program's side) and `name` are used for App
// only.
struct CaptureTarget {
  enum class Kind : std::uint8_t { Desktop, Current, App };
  Kind kind = Kind::Desktop;
  std::string id;
  std::string name;

  static CaptureTarget desktop() { return {Kind::Desktop, {}, {}}; }
  static CaptureTarget current() { return {Kind::Current, {}, {}}; }
  static CaptureTarget app(std::string id, std::string name = {}) {
    return {Kind::App, std::move(id), std::move(name)};
  }
  friend bool operator==(const CaptureTarget&, const CaptureTarget&) = default;
};

// "desktop", "current", "app".
std::string_view target_kind_word(CaptureTarget::Kind kind);

// One application of the main program's list.
struct AppEntry {
  std::string id;
  std::string name;
  bool active = false;
  friend bool operator==(const AppEntry&, const AppEntry&) = default;
};

// An optional "+", then one or more ASCII digits and nothing else, fitting in 64 bits.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

}  // namespace mw::link_lines
