// The main program's lines on the app port (one JSON object per line): a record per message,
// the one reader the host uses and the one writer the main program and the fake app use. Keys
// are written in ascending byte order, byte strings as padded standard base64.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mw/base/bytes.hpp"
#include "mw/link_lines/records.hpp"

namespace mw::json {
class Value;
struct Error;
}  // namespace mw::json

namespace mw::link_lines {

// The frame line as read: the three byte fields are still base64 text, decoded strictly by the
// host when it assembles the access unit.
struct FrameRecord {
  std::string avcc;
  std::string sps;
  std::string pps;
  std::uint64_t timestamp_micros = 0;
  friend bool operator==(const FrameRecord&, const FrameRecord&) = default;
};

struct AudioLine {
  Bytes packet;  // at least one byte
  std::uint64_t duration_micros = 20000;
  friend bool operator==(const AudioLine&, const AudioLine&) = default;
};

// The main program's decision on a viewer's control.
struct RoleLine {
  std::optional<std::uint64_t> viewer;
  bool can_control = false;
  friend bool operator==(const RoleLine&, const RoleLine&) = default;
};

struct AppsLine {
  std::vector<AppEntry> list;
  friend bool operator==(const AppsLine&, const AppsLine&) = default;
};

struct ForegroundLine {
  std::string id;  // never empty
  std::string name;
  friend bool operator==(const ForegroundLine&, const ForegroundLine&) = default;
};

struct FocusLine {
  bool text = false;   // the focused element takes text
  bool known = false;  // the main program could tell
  friend bool operator==(const FocusLine&, const FocusLine&) = default;
};

// What the share shows now (with the application's name).
struct TargetLine {
  CaptureTarget target;
  friend bool operator==(const TargetLine&, const TargetLine&) = default;
};

struct Cursor {
  double x = 0;
  double y = 0;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

// The answer to one input request of a viewer.
struct AckLine {
  std::optional<std::uint64_t> viewer;
  std::string request_id;
  std::string outcome;
  std::int64_t delivered_micros = -1;
  std::int64_t injected_micros = -1;
  std::optional<Cursor> cursor;
  friend bool operator==(const AckLine&, const AckLine&) = default;
};

using AppMessage =
    std::variant<FrameRecord, AudioLine, RoleLine, AppsLine, ForegroundLine, FocusLine, TargetLine, AckLine>;

// One line without its "\n"; nothing for anything that is not one of the messages. When a line
// carries several keys the first of "avcc", "audio" (a string), "role", "apps", "foreground",
// "focus" (a string), "target", "ack" decides; a frame's base64 is not decoded here.
std::optional<AppMessage> read_app_line(std::string_view line);

// Missing, duplicate or mistyped fields fail with the JSON reader's error.
std::expected<FrameRecord, mw::json::Error> read_frame_record(const mw::json::Value& value);

// The lines, without their "\n".
std::string write_frame_line(std::span<const std::uint8_t> avcc, std::span<const std::uint8_t> sps,
                             std::span<const std::uint8_t> pps, std::uint64_t timestamp_micros);
std::string write_audio_line(std::span<const std::uint8_t> packet, std::uint64_t duration_micros);
std::string write_app_line(const AudioLine& line);
std::string write_app_line(const RoleLine& line);
std::string write_app_line(const AppsLine& line);
std::string write_app_line(const ForegroundLine& line);
std::string write_app_line(const TargetLine& line);
std::string write_app_line(const FocusLine& line);
std::string write_app_line(const AckLine& line);

// The focus line's word: "text", "other" (known, takes no text) or "unknown".
std::string_view focus_word(const FocusLine& line);

}  // namespace mw::link_lines
