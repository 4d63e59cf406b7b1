#include "mw/link/app_line.hpp"

#include "mw/base/base64.hpp"
#include "mw/base/json.hpp"
#include "mw/link/json_fields.hpp"

namespace mw::link {
namespace {

using mw::json::Value;

std::optional<AppLine> read_frame(const Value& value) {
  auto record = decode_frame_record(value);
  if (!record) return std::nullopt;
  auto unit = assemble_access_unit(*record);
  if (!unit) return std::nullopt;
  return AppLine{AppLine::Frame{std::move(*unit)}};
}

std::optional<AppEntry> read_app_entry(const Value& element) {
  const Value* id = element.find("id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return AppEntry{id->as_string(), string_or_empty(element.find("name")),
                  bool_or_false(element.find("active"))};
}

std::optional<CaptureTarget> read_target(const Value& target) {
  const Value* kind = target.find("kind");
  if (kind == nullptr || !kind->is_string()) return std::nullopt;
  const std::string& k = kind->as_string();
  if (k == "desktop") return CaptureTarget::desktop();
  if (k == "current") return CaptureTarget::current();
  if (k == "app") {
    const Value* id = target.find("id");
    if (id == nullptr || !id->is_string() || id->as_string().empty()) return std::nullopt;
    return CaptureTarget::app(id->as_string(), string_or_empty(target.find("name")));
  }
  return std::nullopt;
}

std::optional<AppLine::Cursor> read_cursor(const Value* cursor) {
  if (cursor == nullptr || !cursor->is_array()) return std::nullopt;
  const auto& items = cursor->as_array();
  if (items.size() < 2 || !items[0].is_number() || !items[1].is_number()) return std::nullopt;
  return AppLine::Cursor{items[0].as_double(), items[1].as_double()};
}

std::int64_t i64_or_minus_one(const Value* v) {
  if (v != nullptr && v->is_int()) return v->as_int();
  return -1;
}

void write_target_object(mw::json::Writer& w, const CaptureTarget& target, bool with_name) {
  w.begin_object();
  if (target.kind == CaptureTarget::Kind::App) {
    w.key("id");
    w.string(target.id);
    if (with_name) {
      w.key("name");
      w.string(target.name);
    }
  }
  w.key("kind");
  w.string(target_kind_word(target.kind));
  w.end_object();
}

}  // namespace

std::string_view target_kind_word(CaptureTarget::Kind kind) {
  switch (kind) {
    case CaptureTarget::Kind::Desktop: return "desktop";
    case CaptureTarget::Kind::Current: return "current";
    case CaptureTarget::Kind::App: return "app";
  }
  return "desktop";
}

void write_capture_target(mw::json::Writer& w, const CaptureTarget& target, bool with_name) {
  write_target_object(w, target, with_name);
}

std::optional<AppLine> parse_app_line(std::string_view line) {
  auto parsed = mw::json::parse(line);
  if (!parsed) return std::nullopt;
  const Value& value = *parsed;

  // The order of these checks is the precedence when a line carries several keys.
  if (value.find("avcc") != nullptr) return read_frame(value);

  if (const Value* audio = value.find("audio"); audio != nullptr && audio->is_string()) {
    auto packet = mw::base64_decode(audio->as_string());
    if (!packet || packet->empty()) return std::nullopt;
    const auto duration = non_negative_integer(value.find("durationMicros")).value_or(20000);
    return AppLine{AppLine::Audio{std::move(*packet), duration}};
  }

  const auto viewer = non_negative_integer(value.find("viewer"));

  if (const Value* role = value.find("role"); role != nullptr) {
    return AppLine{AppLine::Role{viewer, bool_or_false(role->find("canControl"))}};
  }
  if (const Value* apps = value.find("apps"); apps != nullptr) {
    if (!apps->is_array()) return std::nullopt;
    AppLine::Apps out;
    for (const Value& element : apps->as_array()) {
      if (auto entry = read_app_entry(element)) out.list.push_back(std::move(*entry));
    }
    return AppLine{std::move(out)};
  }
  if (const Value* fg = value.find("foreground"); fg != nullptr) {
    const Value* id = fg->find("id");
    if (id == nullptr || !id->is_string() || id->as_string().empty()) return std::nullopt;
    return AppLine{AppLine::Foreground{id->as_string(), string_or_empty(fg->find("name"))}};
  }
  if (const Value* focus = value.find("focus"); focus != nullptr && focus->is_string()) {
    const std::string& word = focus->as_string();
    if (word == "text") return AppLine{AppLine::Focus{true, true}};
    if (word == "unknown") return AppLine{AppLine::Focus{false, false}};
    return AppLine{AppLine::Focus{false, true}};
  }
  if (const Value* target = value.find("target"); target != nullptr) {
    auto t = read_target(*target);
    if (!t) return std::nullopt;
    return AppLine{AppLine::Target{std::move(*t)}};
  }
  if (const Value* ack = value.find("ack"); ack != nullptr) {
    AppLine::Ack out;
    out.viewer = viewer;
    out.request_id = string_or_empty(ack->find("requestId"));
    out.outcome = string_or_empty(ack->find("outcome"));
    out.delivered_micros = i64_or_minus_one(ack->find("deliveredMicros"));
    out.injected_micros = i64_or_minus_one(ack->find("injectedMicros"));
    out.cursor = read_cursor(ack->find("cursor"));
    return AppLine{std::move(out)};
  }
  return std::nullopt;
}

std::optional<std::string> tag_with_viewer(std::string_view line, std::uint64_t viewer) {
  auto parsed = mw::json::parse(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  mw::json::Writer w(mw::json::Style::SortedKeys);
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

std::string target_request_line(const CaptureTarget& target) {
  mw::json::Writer w(mw::json::Style::SortedKeys);
  w.begin_object();
  w.key("target");
  write_target_object(w, target, false);
  w.end_object();
  return std::move(w).text();
}

std::string quality_line(QualityTier tier) {
  return std::string("quality ").append(tier_word(tier));
}

std::string grant_line(std::uint64_t viewer, bool can_control) {
  mw::json::Writer w(mw::json::Style::SortedKeys);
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

std::string release_line(std::uint64_t viewer) {
  mw::json::Writer w(mw::json::Style::SortedKeys);
  w.begin_object();
  w.key("release");
  w.boolean(true);
  w.key("viewer");
  w.unsigned_integer(viewer);
  w.end_object();
  return std::move(w).text();
}

}  // namespace mw::link
