// The link host's lines on the share bridge as text: each line is a HostLine or, when refused,
// a HostLineError text; the splitter cuts the bridge's byte stream into those lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "mw/mirror/link_encoder.hpp"
#include "mw/protocol/input_messages.hpp"
#include "mw/protocol/screen_messages.hpp"

namespace mw::app {

// The share's tier and target are the encoder library's.
using mirror::CaptureTarget;
using mirror::QualityTier;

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
std::variant<HostLine, HostLineError> parse_host_line(std::string_view line);

// Lines longer than this are skipped to their line feed and reported as "line too long".
inline constexpr std::size_t kMaxHostLine = 1u << 20;

// Splits a byte stream into host lines as the reader does: one call per chunk read; `finish`
// hands over a last line without its line feed. Each non-empty line, or a too-long one, goes to
// `on_line`.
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

}  // namespace mw::app
