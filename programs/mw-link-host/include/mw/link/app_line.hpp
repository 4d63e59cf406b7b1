// The app-port line protocol as the link host uses it: the records and writers are the shared
// line library's; here a frame line also becomes an access unit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mw/link/access_unit.hpp"
#include "mw/link/quality_tier.hpp"
#include "mw/link_lines/app_lines.hpp"
#include "mw/link_lines/host_lines.hpp"

namespace mw::link {

using link_lines::AppEntry;
using link_lines::CaptureTarget;
using link_lines::tag_with_viewer;
using link_lines::target_kind_word;

// One message of the main program.
struct AppLine {
  struct Frame {
    AccessUnit unit;
  };
  using Audio = link_lines::AudioLine;
  using Role = link_lines::RoleLine;
  using Apps = link_lines::AppsLine;
  using Foreground = link_lines::ForegroundLine;
  using Focus = link_lines::FocusLine;
  using Target = link_lines::TargetLine;
  using Cursor = link_lines::Cursor;
  using Ack = link_lines::AckLine;

  std::variant<Frame, Audio, Role, Apps, Foreground, Focus, Target, Ack> value;
};

// One line without its "\n"; nothing for anything that is not one of the main program's
// messages, and for a frame line whose record or access unit is bad.
std::optional<AppLine> parse_app_line(std::string_view line);

// {"target":{"kind":"desktop"}}, {"target":{"kind":"current"}} or
// {"target":{"id":I,"kind":"app"}}; untagged.
inline std::string target_request_line(const CaptureTarget& target) {
  return link_lines::write_target_request_line(target);
}

// ---- the host's lines (without the "\n" the writer appends) -----------------------------
using link_lines::kIdrLine;
inline std::string quality_line(QualityTier tier) { return link_lines::write_quality_line(tier); }
inline std::string grant_line(std::uint64_t viewer, bool can_control) {
  return link_lines::write_grant_line(viewer, can_control);
}
inline std::string release_line(std::uint64_t viewer) { return link_lines::write_release_line(viewer); }

}  // namespace mw::link
