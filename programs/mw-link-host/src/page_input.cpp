#include "mw/link/page_input.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "mw/base/json.hpp"
#include "mw/link/datachannel_messages.hpp"
#include "mw/link/json_fields.hpp"
#include "mw/link_lines/host_lines.hpp"

namespace mw::link {
namespace {

using mw::json::Value;

struct KeyName {
  std::string_view name;
  std::uint16_t code;
};

// Page key names to the main program's key codes (macOS virtual key codes); capitals only.
constexpr std::array<KeyName, 62> kKeys{{
    {"Backspace", 51}, {"Tab", 48},        {"Enter", 36},     {"Escape", 53}, {"Esc", 53},
    {"ArrowLeft", 123}, {"ArrowUp", 126},  {"ArrowDown", 125}, {"ArrowRight", 124},
    {"Left", 123},     {"Up", 126},        {"Down", 125},     {"Right", 124}, {"A", 0},
    {"S", 1},          {"D", 2},           {"F", 3},          {"H", 4},       {"G", 5},
    {"Z", 6},          {"X", 7},           {"C", 8},          {"V", 9},       {"B", 11},
    {"Q", 12},         {"W", 13},          {"E", 14},         {"R", 15},      {"Y", 16},
    {"T", 17},         {"O", 31},          {"U", 32},         {"I", 34},      {"P", 35},
    {"L", 37},         {"J", 38},          {"K", 40},         {"N", 45},      {"M", 46},
    {"1", 18},         {"2", 19},          {"3", 20},         {"4", 21},      {"5", 23},
    {"6", 22},         {"7", 26},          {"8", 28},         {"9", 25},      {"0", 29},
    {"Space", 49},     {" ", 49},          {"=", 24},         {"-", 27},      {"]", 30},
    {"[", 33},         {"'", 39},          {";", 41},         {"\\", 42},     {",", 43},
    {"/", 44},         {".", 47},          {"`", 50},
}};

std::optional<double> finite_number(const Value* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double d = v->as_double();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::uint64_t click_count(const Value* v) {
  // Only a whole number in the signed 64-bit range is limited to 1..3; anything else is 1.
  if (v == nullptr || !v->is_int()) return 1;
  const std::int64_t n = v->as_int();
  return n < 1 ? 1 : n > 3 ? 3 : static_cast<std::uint64_t>(n);
}

std::string pointer_line(std::string_view action, const std::string& request_id, std::uint64_t t,
                         std::pair<double, double> uv, const Value& message) {
  link_lines::PointerLine input{std::string(action), request_id, t, uv.first, uv.second};
  if (action == "scroll") {
    input.dx = read_delta(message, "dx");
    input.dy = read_delta(message, "dy");
  } else if (action == "click") {
    input.click_count = click_count(message.find("count"));
  }
  return link_lines::write_input_line(input);
}

}  // namespace

std::optional<std::uint16_t> dom_keycode(std::string_view name) {
  for (const auto& k : kKeys) {
    if (k.name == name) return k.code;
  }
  return std::nullopt;
}

std::optional<std::pair<double, double>> read_uv(const Value& message) {
  auto u = finite_number(message.find("u"));
  auto v = finite_number(message.find("v"));
  if (!u || !v) return std::nullopt;
  return std::pair{std::clamp(*u, 0.0, 1.0), std::clamp(*v, 0.0, 1.0)};
}

double read_delta(const Value& message, std::string_view key) {
  return finite_number(message.find(key)).value_or(0.0);
}

std::optional<PageInput> translate_page_input(std::string_view text) {
  if (text.size() > kMaxPageMessage) return std::nullopt;
  auto parsed = mw::json::parse(text);
  if (!parsed) return std::nullopt;
  const Value& m = *parsed;
  const Value* action_value = m.find("action");
  if (action_value == nullptr || !action_value->is_string()) return std::nullopt;
  const std::string& action = action_value->as_string();

  PageInput out;
  out.request_id = string_or_empty(m.find("requestId"));
  const std::uint64_t t = non_negative_integer(m.find("timestampMicros")).value_or(0);

  if (action == "key") {
    std::uint64_t keycode = 0;
    if (auto code = non_negative_integer(m.find("code"))) {
      keycode = *code;
    } else {
      const Value* key = m.find("key");
      if (key == nullptr || !key->is_string()) return std::nullopt;
      auto known = dom_keycode(key->as_string());
      if (!known) return std::nullopt;
      keycode = *known;
    }
    const std::uint64_t modifiers = non_negative_integer(m.find("modifiers")).value_or(0);
    out.lines.push_back(link_lines::write_key_line({"down", keycode, {}, modifiers, t}));
    out.lines.push_back(link_lines::write_key_line({"up", keycode, {}, modifiers, t}));
    return out;
  }
  if (action == "text") {
    const Value* typed = m.find("text");
    if (typed == nullptr || !typed->is_string()) return std::nullopt;
    const std::uint64_t modifiers = non_negative_integer(m.find("modifiers")).value_or(0);
    out.lines.push_back(link_lines::write_key_line({"text", 0, typed->as_string(), modifiers, t}));
    return out;
  }
  if (action == "move" || action == "scroll" || action == "click" || action == "rightClick" ||
      action == "dragStart" || action == "dragMove" || action == "dragEnd") {
    auto uv = read_uv(m);
    if (!uv) return std::nullopt;
    out.lines.push_back(pointer_line(action, out.request_id, t, *uv, m));
    return out;
  }
  return std::nullopt;
}

}  // namespace mw::link
