#include "host_line_parse.hpp"

#include "mw/base/json.hpp"
#include "mw/base/text.hpp"

namespace mw::app {
namespace {

constexpr std::string_view kUnknownTier = "unknown quality tier: ";

std::variant<HostLine, HostLineError> quality(std::string_view as_received) {
  if (auto tier = mirror::tier_from_word(trim_white_space(as_received))) return host_line::QualityChange{*tier};
  return HostLineError{std::string(kUnknownTier) + std::string(as_received)};
}

ViewerId viewer_of(const json::Value& v) {
  const json::Value* id = v.find("viewer");
  if (!id) return std::nullopt;
  if (id->is_uint()) return id->as_uint();
  if (id->is_int() && id->as_int() >= 0) return static_cast<std::uint64_t>(id->as_int());
  return std::nullopt;
}

std::optional<CaptureTarget> target_of(const json::Value& t) {
  if (!t.is_object() || t.as_object().empty()) return std::nullopt;
  const json::Value* kind = t.find("kind");
  if (!kind || !kind->is_string()) return std::nullopt;
  const std::string& k = kind->as_string();
  if (k == "desktop") return CaptureTarget{CaptureTarget::Kind::Desktop, {}, {}};
  if (k == "current") return CaptureTarget{CaptureTarget::Kind::Current, {}, {}};
  if (k != "app") return std::nullopt;
  const json::Value* id = t.find("id");
  if (!id || !id->is_string() || id->as_string().empty()) return std::nullopt;
  const json::Value* name = t.find("name");
  return CaptureTarget{CaptureTarget::Kind::App, id->as_string(),
                       name && name->is_string() ? name->as_string() : std::string()};
}

}  // namespace

std::variant<HostLine, HostLineError> parse_host_line(std::string_view line) {
  if (line == "idr") return host_line::KeyFrameRequest{};
  if (line.starts_with("quality ")) return quality(line.substr(8));
  auto parsed = json::parse(line);
  if (!parsed) return HostLineError{"not a JSON object"};
  const json::Value& v = *parsed;
  const ViewerId viewer = viewer_of(v);

  const json::Value* tier = v.find("tier");
  const json::Value* type = v.find("type");
  if (tier && tier->is_string() && type && type->is_string() && type->as_string() == "quality")
    return quality(tier->as_string());

  if (const json::Value* grant = v.find("grant")) {
    const json::Value* can = grant->find("canControl");
    return host_line::Grant{viewer, can && can->is_bool() && can->as_bool()};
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

std::string HostLineSplitter::clean(const std::string& raw) {
  std::string text = to_valid_utf8(raw);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace mw::app
