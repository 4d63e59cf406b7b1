// The app-port line protocol between the main program and the link host: reading the main
// program's lines and building the host's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mw/base/bytes.hpp"
#include "mw/link/access_unit.hpp"
#include "mw/link/quality_tier.hpp"

namespace mw::link {

// One application of the main program's list.
struct AppEntry {
  std::string id;
  std::string name;
  bool active = false;
  friend bool operator==(const AppEntry&, const AppEntry&) = default;
};

// What a share shows. `id` and `name` are used for App only.
struct CaptureTarget {
  enum class Kind { Desktop, Current, App };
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

// One message of the main program.
struct AppLine {
  struct Frame {
    AccessUnit unit;
  };
  struct Audio {
    Bytes packet;  // at least one byte
    std::uint64_t duration_micros = 20000;
  };
  struct Role {
    std::optional<std::uint64_t> viewer;
    bool can_control = false;
  };
  struct Apps {
    std::vector<AppEntry> list;
  };
  struct Foreground {
    std::string id;  // never empty
    std::string name;
  };
  struct Focus {
    bool text = false;
    bool known = false;
  };
  struct Target {
    CaptureTarget target;
  };
  struct Cursor {
    double x = 0;
    double y = 0;
    friend bool operator==(const Cursor&, const Cursor&) = default;
  };
  struct Ack {
    std::optional<std::uint64_t> viewer;
    std::string request_id;
    std::string outcome;
    std::int64_t delivered_micros = -1;
    std::int64_t injected_micros = -1;
    std::optional<Cursor> cursor;
  };

  std::variant<Frame, Audio, Role, Apps, Foreground, Focus, Target, Ack> value;
};

// One line without its "\n"; nothing for anything that is not one of the main program's
// messages.
std::optional<AppLine> parse_app_line(std::string_view line);

// The line with "viewer" set at the top level (replacing one already there), written compact
// with sorted keys; nothing when the line is not a JSON object.
std::optional<std::string> tag_with_viewer(std::string_view line, std::uint64_t viewer);

// {"target":{"kind":"desktop"}}, {"target":{"kind":"current"}} or
// {"target":{"id":I,"kind":"app"}}; untagged.
std::string target_request_line(const CaptureTarget& target);

// ---- the host's lines (without the "\n" the writer appends) -----------------------------
inline constexpr std::string_view kIdrLine = "idr";
// "quality " and the tier word.
std::string quality_line(QualityTier tier);
// {"grant":{"canControl":B},"viewer":N}
std::string grant_line(std::uint64_t viewer, bool can_control);
// {"release":true,"viewer":N}
std::string release_line(std::uint64_t viewer);

}  // namespace mw::link
