// The link host's lines on the app port: the bare words "idr" and "quality <tier>", and JSON
// objects for grants, releases, viewers' target requests, pointer input and keys, each naming
// its viewer. The host writes them, the main program reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "mw/link_lines/records.hpp"
#include "mw/protocol/input_messages.hpp"
#include "mw/protocol/screen_messages.hpp"

namespace mw::link_lines {

using ViewerId = std::optional<std::uint64_t>;

namespace host_line {
struct KeyFrameRequest { bool operator==(const KeyFrameRequest&) const = default; };
struct QualityChange { QualityTier tier; bool operator==(const QualityChange&) const = default; };
struct Grant { ViewerId viewer; bool can_control = false; bool operator==(const Grant&) const = default; };
struct Release { ViewerId viewer; bool operator==(const Release&) const = default; };
struct ViewerInput { ViewerId viewer; protocol::ScreenInput input; bool operator==(const ViewerInput&) const = default; };
struct ViewerKey { ViewerId viewer; protocol::KeyEvent key; bool operator==(const ViewerKey&) const = default; };
struct TargetChange { ViewerId viewer; CaptureTarget target; bool operator==(const TargetChange&) const = default; };
}  // namespace host_line

using HostLine = std::variant<host_line::KeyFrameRequest, host_line::QualityChange, host_line::Grant,
                              host_line::Release, host_line::ViewerInput, host_line::ViewerKey,
                              host_line::TargetChange>;

struct HostLineError {
  std::string text;
  bool operator==(const HostLineError&) const = default;
};

// One line, without its line end.
std::variant<HostLine, HostLineError> read_host_line(std::string_view line);

// ---- the host's writers (lines without the "\n" the writer appends) -----------------------
inline constexpr std::string_view kIdrLine = "idr";
// "quality " and the tier word.
std::string write_quality_line(QualityTier tier);
// {"grant":{"canControl":B},"viewer":N}
std::string write_grant_line(std::uint64_t viewer, bool can_control);
// {"release":true,"viewer":N}
std::string write_release_line(std::uint64_t viewer);
// {"target":{"kind":"desktop"}}, {"target":{"kind":"current"}} or
// {"target":{"id":I,"kind":"app"}}; untagged (the name stays on the main program's side).
std::string write_target_request_line(const CaptureTarget& target);
// A viewer's pointer action as the host passes it on: "dx" and "dy" only for a scroll,
// "clickCount" only for a click.
struct PointerLine {
  std::string action;
  std::string request_id;
  std::uint64_t timestamp_micros = 0;
  double u = 0;
  double v = 0;
  double dx = 0;
  double dy = 0;
  std::uint64_t click_count = 1;
};
// {"input":{"action":...,"requestId":...,"timestampMicros":...,"u":...,"v":...}}; untagged.
std::string write_input_line(const PointerLine& input);

// A key press or release (with its key code) or typed text (with the text).
struct KeyLine {
  std::string action;  // "down", "up" or "text"
  std::uint64_t keycode = 0;
  std::string text;
  std::uint64_t modifiers = 0;
  std::uint64_t timestamp_micros = 0;
};
// {"key":{"action":...,"keycode"|"text":...,"modifiers":...,"timestampMicros":...}}; untagged.
std::string write_key_line(const KeyLine& key);

// The line with "viewer" set at the top level (replacing one already there), written compact
// with sorted keys; nothing when the line is not a JSON object.
std::optional<std::string> tag_with_viewer(std::string_view line, std::uint64_t viewer);

// ---- cutting the app port's byte stream into lines, on the main program's side -------------
// Lines longer than this are skipped to their line feed and reported as "line too long".
inline constexpr std::size_t kMaxHostLine = 1u << 20;

// One call per chunk read; `finish` hands over a last line without its line feed. Each
// non-empty line (UTF-8 made valid, trailing CR and LF removed), or a too-long one, goes to
// `on_line` as a string or a HostLineError.
class HostLineSplitter {
 public:
  template <class F>
  void feed(std::string_view bytes, F&& on_line) {
    for (const char c : bytes) {
      if (c == '\n') {
        end_line(on_line);
        continue;
      }
      if (too_long_) continue;
      if (line_.size() >= kMaxHostLine) {
        too_long_ = true;
        line_.clear();
        continue;
      }
      line_.push_back(c);
    }
  }
  template <class F>
  void finish(F&& on_line) {
    if (!line_.empty() || too_long_) end_line(on_line);
  }

 private:
  template <class F>
  void end_line(F& on_line) {
    if (too_long_) {
      on_line(std::variant<std::string, HostLineError>(HostLineError{"line too long"}));
    } else if (auto text = clean(line_); !text.empty()) {
      on_line(std::variant<std::string, HostLineError>(std::move(text)));
    }
    line_.clear();  // keeps its capacity for the next line
    too_long_ = false;
  }
  static std::string clean(const std::string& raw);
  std::string line_;
  bool too_long_ = false;
};

}  // namespace mw::link_lines
