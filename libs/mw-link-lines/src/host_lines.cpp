#include "mw/link_lines/host_lines.hpp"

#include "mw/base/json.hpp"
#include "mw/base/text.hpp"
#include "mw/link_lines/json_members.hpp"
#include "target_json.hpp"

namespace mw::link_lines {
namespace {

constexpr std::string_view kUnknownTier = "unknown quality tier: ";

std::variant<HostLine, HostLineError> quality(std::string_view as_received) {
  if (auto tier = tier_from_word(trim_white_space(as_received))) return host_line::QualityChange{*tier};
  return HostLineError{std::string(kUnknownTier) + std::string(as_received)};
}

std::optional<CaptureTarget> target_of(const json::Value& t) {
  if (!t.is_object() || t.as_object().empty()) return std::nullopt;
  return read_target_object(t);
}

}  // namespace

std::variant<HostLine, HostLineError> read_host_line(std::string_view line) {
  if (line == kIdrLine) return host_line::KeyFrameRequest{};
  if (line.starts_with("quality ")) return quality(line.substr(8));
  auto parsed = json::parse(line);
  if (!parsed) return HostLineError{"not a JSON object"};
  const json::Value& v = *parsed;
  const ViewerId viewer = non_negative_integer(v.find("viewer"));

  const json::Value* tier = v.find("tier");
  const json::Value* type = v.find("type");
  if (tier && tier->is_string() && type && type->is_string() && type->as_string() == "quality")
    return quality(tier->as_string());

  if (const json::Value* grant = v.find("grant")) {
    return host_line::Grant{viewer, bool_or_false(grant->find("canControl"))};
  }
  if (v.find("release")) return host_line::Release{viewer};
  if (const json::Value* target = v.find("target")) {
    if (auto t = target_of(*target)) return host_line::TargetChange{viewer, std::move(*t)};
    return HostLineError{"target is not a share target"};
  }
  if (const json::Value* input = v.find("input")) {
    auto in = json::from_value<protocol::ScreenInput>(*input);
    if (!in) return HostLineError{"input is not a ScreenInput: " + in.error().message};
    return host_line::ViewerInput{viewer, std::move(*in)};
  }
  if (const json::Value* key = v.find("key")) {
    auto k = json::from_value<protocol::KeyEvent>(*key);
    if (!k) return HostLineError{"key is not a KeyEvent: " + k.error().message};
    return host_line::ViewerKey{viewer, std::move(*k)};
  }
  return HostLineError{"no grant, release, target, input or key"};
}

std::string write_quality_line(QualityTier tier) { return std::string("quality ").append(tier_word(tier)); }

std::string write_grant_line(std::uint64_t viewer, bool can_control) {
  json::Writer w;  // keys in sorted order, as every line of the host
  w.begin_object();
  w.key("grant");
  w.begin_object();
  w.key("canControl");
  w.boolean(can_control);
  w.end_object();
  w.key("viewer");
  w.unsigned_integer(viewer);
  w.end_object();
  return std::move(w).text();
}

std::string write_release_line(std::uint64_t viewer) {
  json::Writer w;
  w.begin_object();
  w.key("release");
  w.boolean(true);
  w.key("viewer");
  w.unsigned_integer(viewer);
  w.end_object();
  return std::move(w).text();
}

std::string write_target_request_line(const CaptureTarget& target) {
  json::Writer w;
  w.begin_object();
  w.key("target");
  write_target_object(w, target, false);
  w.end_object();
  return std::move(w).text();
}

std::string write_input_line(const PointerLine& input) {
  json::Writer w;
  w.begin_object();
  w.key("input");
  w.begin_object();
  w.key("action");
  w.string(input.action);
  if (input.action == "click") {
    w.key("clickCount");
    w.unsigned_integer(input.click_count);
  } else if (input.action == "scroll") {
    w.key("dx");
    w.number(input.dx);
    w.key("dy");
    w.number(input.dy);
  }
  w.key("requestId");
  w.string(input.request_id);
  w.key("timestampMicros");
  w.unsigned_integer(input.timestamp_micros);
  w.key("u");
  w.number(input.u);
  w.key("v");
  w.number(input.v);
  w.end_object();
  w.end_object();
  return std::move(w).text();
}

std::string write_key_line(const KeyLine& key) {
  json::Writer w;
  w.begin_object();
  w.key("key");
  w.begin_object();
  w.key("action");
  w.string(key.action);
  const bool text = key.action == "text";
  if (!text) {
    w.key("keycode");
    w.unsigned_integer(key.keycode);
  }
  w.key("modifiers");
  w.unsigned_integer(key.modifiers);
  if (text) {
    w.key("text");
    w.string(key.text);
  }
  w.key("timestampMicros");
  w.unsigned_integer(key.timestamp_micros);
  w.end_object();
  w.end_object();
  return std::move(w).text();
}

std::optional<std::string> tag_with_viewer(std::string_view line, std::uint64_t viewer) {
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  json::Writer w(json::Style::SortedKeys);
  w.begin_object();
  for (const auto& [key, member] : parsed->as_object()) {
    if (key == "viewer") continue;
    w.key(key);
    w.value(member);
  }
  w.key("viewer");
  w.unsigned_integer(viewer);
  w.end_object();
  return std::move(w).text();
}

std::string HostLineSplitter::clean(const std::string& raw) {
  std::string text = to_valid_utf8(raw);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace mw::link_lines
