// Screen control messages: the phone starts, aims and steers the screen mirror and asks for
// the accessible elements of the mirrored window; the PC answers with the mirror's state,
// pages of elements, the outcome of each element request and where its keyboard focus is.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "mw/base/bytes.hpp"
#include "mw/base/json.hpp"

namespace mw::protocol {

enum class ScreenControlCommand : std::uint8_t { Start, Stop, Select, Follow, Extend, Marks, Page };

// The phone's screen; only inside ScreenControl.
struct ScreenDisplaySpec {
  std::int64_t pixel_width = 0;
  std::int64_t pixel_height = 0;
  std::int64_t point_width = 0;
  std::int64_t point_height = 0;
  std::int64_t native_pixel_width = 0;
  std::int64_t native_pixel_height = 0;
  bool operator==(const ScreenDisplaySpec&) const = default;
};

// Kind 29, phone to PC.
struct ScreenControl {
  ScreenControlCommand command{};
  std::optional<std::string> window_id;  // "<pid>:<window handle>", for Select
  std::optional<std::int64_t> max_pixel;
  std::optional<ScreenDisplaySpec> display;
  std::optional<std::int64_t> page;  // for Page
  bool operator==(const ScreenControl&) const = default;
};

enum class ScreenInputAction : std::uint8_t {
  Click,
  DragStart,
  DragMove,
  DragEnd,
  RightClick,
  Scroll,
  ChooseOption,  // acts on an element
  PressElement,  // acts on an element
  Move,
};

// Kind 30, phone to PC: one input on the mirrored picture.
struct ScreenInput {
  ScreenInputAction action{};
  float u = 0.0f;  // fraction of the target's width, 0 at the left edge
  float v = 0.0f;  // fraction of the target's height, 0 at the top
  float dx = 0.0f;
  float dy = 0.0f;
  std::uint8_t modifiers = 0;  // kModifier* bits
  std::int64_t click_count = 1;
  std::string name;
  std::string option;
  std::string identifier;
  std::string role;
  std::string ref;         // element reference from ScreenElements
  std::string request_id;  // repeated by the ScreenInputResult that answers
  std::uint64_t timestamp_micros = 0;
  bool operator==(const ScreenInput&) const = default;
};

enum class ScreenInfoStatus : std::uint8_t { Ok, PermissionDenied, NoWindow, Unavailable };

// Kind 31, PC to phone: the state of the mirror.
struct ScreenInfo {
  ScreenInfoStatus status{};
  std::optional<std::string> window_id;
  std::optional<std::string> app_id;  // "pid:<decimal process id>"
  std::optional<std::string> app_name;
  std::optional<std::string> title;
  double origin_x = 0.0;  // mirrored area in the PC's screen coordinates
  double origin_y = 0.0;
  double width = 0.0;
  double height = 0.0;
  std::int64_t pixel_width = 0;  // transmitted picture
  std::int64_t pixel_height = 0;
  bool shows_cursor = false;
  std::optional<bool> input_ready;  // absent when the PC cannot tell
  std::optional<std::string> detail;
  bool operator==(const ScreenInfo&) const = default;
};

// One accessible element.
struct ScreenElement {
  std::int64_t id = 0;
  std::string role;
  std::string title;
  std::optional<std::string> identifier;
  std::optional<std::string> ref;  // what PressElement names
  std::optional<bool> visible;
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  bool operator==(const ScreenElement&) const = default;
};

// Kind 47, PC to phone: one page of the marks.
struct ScreenElements {
  std::vector<ScreenElement> elements;
  std::optional<std::string> snapshot_id;
  std::int64_t page = 0;
  std::int64_t page_count = 0;
  std::optional<std::int64_t> total_count;
  bool operator==(const ScreenElements&) const = default;
};

enum class PressOutcome : std::uint8_t { Pressed, Stale, Ambiguous, Unreadable, Refused, NoTarget };

// Kind 54, PC to phone: the outcome of one element request.
struct ScreenInputResult {
  std::string request_id;
  PressOutcome outcome{};
  std::optional<std::string> detail;
  bool operator==(const ScreenInputResult&) const = default;
};

// Kind 42, PC to phone.
struct FocusState {
  bool in_text_input = false;
  bool is_known = false;  // the PC could tell what has the focus
  bool operator==(const FocusState&) const = default;
};

std::expected<ScreenControl, mw::json::Error> decode_screen_control(
    std::span<const std::uint8_t> payload);
std::expected<ScreenInput, mw::json::Error> decode_screen_input(
    std::span<const std::uint8_t> payload);

mw::Bytes encode_screen_info(const ScreenInfo& info);
mw::Bytes encode_screen_elements(const ScreenElements& page);
mw::Bytes encode_screen_input_result(const ScreenInputResult& result);
mw::Bytes encode_focus_state(const FocusState& state);

}  // namespace mw::protocol

template <>
struct mw::json::EnumTexts<mw::protocol::ScreenControlCommand> {
  using E = mw::protocol::ScreenControlCommand;
  static constexpr std::array<std::pair<E, std::string_view>, 7> items{{
      {E::Start, "start"},
      {E::Stop, "stop"},
      {E::Select, "select"},
      {E::Follow, "follow"},
      {E::Extend, "extend"},
      {E::Marks, "marks"},
      {E::Page, "page"},
  }};
};

template <>
struct mw::json::EnumTexts<mw::protocol::ScreenInputAction> {
  using E = mw::protocol::ScreenInputAction;
  static constexpr std::array<std::pair<E, std::string_view>, 9> items{{
      {E::Click, "click"},
      {E::DragStart, "dragStart"},
      {E::DragMove, "dragMove"},
      {E::DragEnd, "dragEnd"},
      {E::RightClick, "rightClick"},
      {E::Scroll, "scroll"},
      {E::ChooseOption, "chooseOption"},
      {E::PressElement, "pressElement"},
      {E::Move, "move"},
  }};
};

template <>
struct mw::json::EnumTexts<mw::protocol::ScreenInfoStatus> {
  using E = mw::protocol::ScreenInfoStatus;
  static constexpr std::array<std::pair<E, std::string_view>, 4> items{{
      {E::Ok, "ok"},
      {E::PermissionDenied, "permissionDenied"},
      {E::NoWindow, "noWindow"},
      {E::Unavailable, "unavailable"},
  }};
};

template <>
struct mw::json::EnumTexts<mw::protocol::PressOutcome> {
  using E = mw::protocol::PressOutcome;
  static constexpr std::array<std::pair<E, std::string_view>, 6> items{{
      {E::Pressed, "pressed"},
      {E::Stale, "stale"},
      {E::Ambiguous, "ambiguous"},
      {E::Unreadable, "unreadable"},
      {E::Refused, "refused"},
      {E::NoTarget, "noTarget"},
  }};
};

template <>
struct mw::json::Describe<mw::protocol::ScreenDisplaySpec> {
  using T = mw::protocol::ScreenDisplaySpec;
  static constexpr std::string_view name = "ScreenDisplaySpec";
  static auto fields() {
    return std::tuple{field("pixelWidth", &T::pixel_width),
                      field("pixelHeight", &T::pixel_height),
                      field("pointWidth", &T::point_width),
                      field("pointHeight", &T::point_height),
                      field("nativePixelWidth", &T::native_pixel_width),
                      field("nativePixelHeight", &T::native_pixel_height)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::ScreenControl> {
  using T = mw::protocol::ScreenControl;
  static constexpr std::string_view name = "ScreenControl";
  static auto fields() {
    return std::tuple{field("command", &T::command),
                      field("windowId", &T::window_id),
                      field("maxPixel", &T::max_pixel),
                      field("display", &T::display),
                      field("page", &T::page)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::ScreenInput> {
  using T = mw::protocol::ScreenInput;
  static constexpr std::string_view name = "ScreenInput";
  static auto fields() {
    return std::tuple{field("action", &T::action),
                      field("u", &T::u, 0.0f),
                      field("v", &T::v, 0.0f),
                      field("dx", &T::dx, 0.0f),
                      field("dy", &T::dy, 0.0f),
                      field("modifiers", &T::modifiers, std::uint8_t{0}),
                      field("clickCount", &T::click_count, std::int64_t{1}),
                      field("name", &T::name, ""),
                      field("option", &T::option, ""),
                      field("identifier", &T::identifier, ""),
                      field("role", &T::role, ""),
                      field("ref", &T::ref, ""),
                      field("requestId", &T::request_id, ""),
                      field("timestampMicros", &T::timestamp_micros, std::uint64_t{0})};
  }
};

template <>
struct mw::json::Describe<mw::protocol::ScreenInfo> {
  using T = mw::protocol::ScreenInfo;
  static constexpr std::string_view name = "ScreenInfo";
  static auto fields() {
    return std::tuple{field("status", &T::status),
                      field("windowId", &T::window_id),
                      field("appId", &T::app_id),
                      field("appName", &T::app_name),
                      field("title", &T::title),
                      field("originX", &T::origin_x),
                      field("originY", &T::origin_y),
                      field("width", &T::width),
                      field("height", &T::height),
                      field("pixelWidth", &T::pixel_width),
                      field("pixelHeight", &T::pixel_height),
                      field("showsCursor", &T::shows_cursor),
                      field("inputReady", &T::input_ready),
                      field("detail", &T::detail)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::ScreenElement> {
  using T = mw::protocol::ScreenElement;
  static constexpr std::string_view name = "ScreenElement";
  static auto fields() {
    return std::tuple{field("id", &T::id),
                      field("role", &T::role),
                      field("title", &T::title),
                      field("identifier", &T::identifier),
                      field("ref", &T::ref),
                      field("visible", &T::visible),
                      field("x", &T::x),
                      field("y", &T::y),
                      field("width", &T::width),
                      field("height", &T::height)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::ScreenElements> {
  using T = mw::protocol::ScreenElements;
  static constexpr std::string_view name = "ScreenElements";
  static auto fields() {
    return std::tuple{field("elements", &T::elements),
                      field("snapshotID", &T::snapshot_id),
                      field("page", &T::page),
                      field("pageCount", &T::page_count),
                      field("totalCount", &T::total_count)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::ScreenInputResult> {
  using T = mw::protocol::ScreenInputResult;
  static constexpr std::string_view name = "ScreenInputResult";
  static auto fields() {
    return std::tuple{field("requestId", &T::request_id),
                      field("outcome", &T::outcome),
                      field("detail", &T::detail)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::FocusState> {
  using T = mw::protocol::FocusState;
  static constexpr std::string_view name = "FocusState";
  static auto fields() {
    return std::tuple{field("inTextInput", &T::in_text_input), field("isKnown", &T::is_known)};
  }
};
